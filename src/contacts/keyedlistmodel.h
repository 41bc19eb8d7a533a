/*
 * Brings a list model to a new set of rows by small edits, which lets a view keep its delegates
 * where a reset would not. A subclass supplies the key and the equality test and passes new rows
 * to replaceRows(). Changes of row count or order sit between their begin and end calls, as Qt
 * requires of a model.
 */
#pragma once
#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>

// A list model whose rows are identified by a key. replaceRows() turns the
// rows into a new list with row removals, moves, insertions and data
// changes (no reset); keys must be unique in the new list.
template <class T>
class KeyedListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    const QList<T>& rows() const { return m_rows; }

protected:
    virtual QString keyOf(const T& row) const = 0;
    // Whether a row's data is unchanged (no dataChanged for it).
    virtual bool sameRow(const T& a, const T& b) const = 0;
    virtual void rowCountChanged() {}

    // Null for an invalid index or one past the end; the pointer holds until the rows next change.
    const T* rowAt(const QModelIndex& index) const {
        return index.isValid() && index.row() < m_rows.size() ? &m_rows.at(index.row()) : nullptr;
    }

    // Every row's data may have changed (a state kept outside the rows).
    void touchAll() {
        if (!m_rows.isEmpty())
            emit this->dataChanged(this->index(0), this->index(int(m_rows.size()) - 1));
    }

    // Example: A B C D to D A X removes B and C as one run, moves D before A, then inserts X at 2.
    void replaceRows(const QList<T>& rows) {
        const qsizetype before = m_rows.size();
        if (m_rows.isEmpty() && !rows.isEmpty()) {
            this->beginInsertRows({}, 0, int(rows.size()) - 1);
            m_rows = rows;
            this->endInsertRows();
            rowCountChanged();
            return;
        }
        QSet<QString> wanted;
        wanted.reserve(rows.size());
        for (const T& r : rows)
            wanted.insert(keyOf(r));
        // Bottom up, so a removal leaves the indexes still to visit untouched.
        for (int i = int(m_rows.size()) - 1; i >= 0;) {
            if (wanted.contains(keyOf(m_rows.at(i)))) {
                --i;
                continue;
            }
            int first = i;
            while (first > 0 && !wanted.contains(keyOf(m_rows.at(first - 1))))
                --first;
            this->beginRemoveRows({}, first, i);
            m_rows.remove(first, i - first + 1);
            this->endRemoveRows();
            i = first - 1;
        }
        QSet<QString> present;
        present.reserve(m_rows.size());
        for (const T& r : m_rows)
            present.insert(keyOf(r));
        // Before step i, rows 0 to i - 1 already match the new list, so an existing wanted row
        // lies at i or later. With unique keys the search below therefore finds it, and no surplus
        // rows remain after the loop.
        for (int i = 0; i < rows.size(); ++i) {
            const T& want = rows.at(i);
            const QString key = keyOf(want);
            if (i < m_rows.size() && keyOf(m_rows.at(i)) == key) {
                updateAt(i, want);
                continue;
            }
            if (present.contains(key)) {
                int j = i + 1;
                while (j < m_rows.size() && keyOf(m_rows.at(j)) != key)
                    ++j;
                this->beginMoveRows({}, j, j, {}, i);
                m_rows.move(j, i);
                this->endMoveRows();
                updateAt(i, want);
                continue;
            }
            this->beginInsertRows({}, i, i);
            m_rows.insert(i, want);
            this->endInsertRows();
            present.insert(key);
        }
        // Pure moves, or as many insertions as removals, leave the count alone and are not
        // announced.
        if (m_rows.size() != before)
            rowCountChanged();
    }

private:
    void updateAt(int i, const T& want) {
        if (sameRow(m_rows.at(i), want))
            return;
        m_rows[i] = want;
        emit this->dataChanged(this->index(i), this->index(i));
    }

    QList<T> m_rows;
};
