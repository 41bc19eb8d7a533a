#pragma once
#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>
#include <vector>

// A list model whose rows are identified by a key. replaceRows() turns the
// rows into a new list with row removals, insertions, moves and data changes,
// never a reset, so views keep their delegates, positions and animations.
// A key may occur more than once: rows are matched by key in order (the n-th
// row with a key stays the n-th), surplus ones are removed, missing ones
// inserted, and the rows end up exactly as given.
//
// Base is the QAbstractListModel (or a class derived from it) the model
// builds on, for subclasses that add their own properties and signals.
template <class T, class Base = QAbstractListModel>
class KeyedListModel : public Base {
public:
    using Base::Base;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    const QList<T>& rows() const { return m_rows; }

protected:
    virtual QString keyOf(const T& row) const = 0;
    // Whether a row's data is unchanged (no dataChanged for it).
    virtual bool sameRow(const T& a, const T& b) const = 0;
    // The roles a change of a row touches; nothing announces every role, an
    // empty list announces no change at all.
    virtual std::optional<QList<int>> changedRoles(const T& /*before*/, const T& /*after*/) const { return {}; }
    // Called after the number of rows changed.
    virtual void rowCountChanged() {}

    // Adjacent rows removed or inserted together are announced as one range
    // instead of row by row.
    void setAnnounceRanges(bool ranges) { m_ranges = ranges; }

    const T* rowAt(const QModelIndex& index) const {
        return index.isValid() && index.row() < m_rows.size() ? &m_rows.at(index.row()) : nullptr;
    }
    // Row of the first row with that key, or -1.
    int indexOfKey(const QString& key) const {
        for (qsizetype i = 0; i < m_rows.size(); ++i)
            if (keyOf(m_rows.at(i)) == key)
                return int(i);
        return -1;
    }

    // Every row's data may have changed (a state kept outside the rows).
    void touchAll() {
        if (!m_rows.isEmpty())
            emit this->dataChanged(this->index(0), this->index(int(m_rows.size()) - 1));
    }

    void replaceRows(const QList<T>& target) {
        const qsizetype before = m_rows.size();
        QList<QString> targetKeys;
        targetKeys.reserve(target.size());
        QHash<QString, int> wanted;
        for (const T& t : target)
            ++wanted[targetKeys.emplace_back(keyOf(t))];

        // 1. Rows whose key the new list holds fewer times go (the later ones
        //    of a repeated key), from the bottom up.
        std::vector<bool> drop(size_t(m_rows.size()), false);
        {
            QHash<QString, int> seen;
            for (qsizetype i = 0; i < m_rows.size(); ++i) {
                const QString key = keyOf(m_rows.at(i));
                drop[size_t(i)] = ++seen[key] > wanted.value(key);
            }
        }
        for (qsizetype i = m_rows.size() - 1; i >= 0;) {
            if (!drop[size_t(i)]) {
                --i;
                continue;
            }
            qsizetype first = i;
            if (m_ranges)
                while (first > 0 && drop[size_t(first - 1)])
                    --first;
            this->beginRemoveRows({}, int(first), int(i));
            m_rows.remove(first, i - first + 1);
            this->endRemoveRows();
            i = first - 1;
        }

        // 2. Walk the new list: a row in place stays, one further down moves
        //    up, a missing one is inserted. remaining counts the rows of each
        //    key not yet placed.
        QHash<QString, int> remaining;
        for (const T& r : std::as_const(m_rows))
            ++remaining[keyOf(r)];
        for (qsizetype i = 0; i < target.size();) {
            const QString& key = targetKeys.at(i);
            int& left = remaining[key];
            if (left > 0) {
                --left;
                if (keyOf(m_rows.at(i)) != key) {
                    qsizetype j = i + 1;
                    while (keyOf(m_rows.at(j)) != key)
                        ++j;
                    this->beginMoveRows({}, int(j), int(j), {}, int(i));
                    m_rows.move(j, i);
                    this->endMoveRows();
                }
                updateAt(i, target.at(i));
                ++i;
                continue;
            }
            qsizetype last = i;
            if (m_ranges)
                while (last + 1 < target.size() && remaining.value(targetKeys.at(last + 1)) == 0)
                    ++last;
            this->beginInsertRows({}, int(i), int(last));
            for (qsizetype k = i; k <= last; ++k)
                m_rows.insert(k, target.at(k));
            this->endInsertRows();
            i = last + 1;
        }
        if (m_rows.size() != before)
            rowCountChanged();
    }

    // Replaces one row's data, announcing the change when there is one.
    void updateAt(qsizetype row, const T& now) {
        if (sameRow(m_rows.at(row), now))
            return;
        const std::optional<QList<int>> roles = changedRoles(m_rows.at(row), now);
        m_rows[row] = now;
        if (roles && roles->isEmpty())  // only data no role shows changed
            return;
        const QModelIndex idx = this->index(int(row));
        emit this->dataChanged(idx, idx, roles.value_or(QList<int>()));
    }

    QList<T> m_rows;

private:
    bool m_ranges = false;
};
