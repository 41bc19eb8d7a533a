#include "folders/keyedrowsmodel.h"

namespace {
const QString kId = QStringLiteral("id");
}

KeyedRowsModel::KeyedRowsModel(const QList<QByteArray>& keys, QObject* parent)
    : QAbstractListModel(parent), m_keys(keys) {
    if (!m_keys.contains("id"))
        m_keys.prepend("id");
}

int KeyedRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant KeyedRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const int key = role - Qt::UserRole - 1;
    if (key < 0 || key >= m_keys.size())
        return {};
    return m_rows.at(index.row()).value(QString::fromLatin1(m_keys.at(key)));
}

QHash<int, QByteArray> KeyedRowsModel::roleNames() const {
    QHash<int, QByteArray> names;
    // "id" cannot name a property in QML: delegates see it as "rowId".
    for (int i = 0; i < m_keys.size(); ++i)
        names.insert(Qt::UserRole + 1 + i, m_keys.at(i) == "id" ? QByteArray("rowId") : m_keys.at(i));
    return names;
}

QStringList KeyedRowsModel::ids() const {
    QStringList out;
    for (const QVariantMap& r : m_rows)
        out << r.value(kId).toString();
    return out;
}

int KeyedRowsModel::indexOf(const QString& id) const {
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).value(kId).toString() == id)
            return i;
    return -1;
}

QVariantMap KeyedRowsModel::get(int row) const { return row >= 0 && row < m_rows.size() ? m_rows.at(row) : QVariantMap(); }

// Announces only the roles whose values changed, so a delegate's other
// bindings are not evaluated again (a measured width feeding back into its
// own title would otherwise loop).
void KeyedRowsModel::replaceRow(int row, const QVariantMap& values) {
    const QVariantMap& old = m_rows.at(row);
    if (old == values)
        return;
    QList<int> roles;
    for (int k = 0; k < m_keys.size(); ++k) {
        const QString key = QString::fromLatin1(m_keys.at(k));
        if (old.value(key) != values.value(key))
            roles << Qt::UserRole + 1 + k;
    }
    m_rows[row] = values;
    if (!roles.isEmpty())  // only keys the model does not publish changed
        emit dataChanged(index(row), index(row), roles);
}

void KeyedRowsModel::setRows(const QList<QVariantMap>& target) {
    const int before = count();
    QSet<QString> wanted;
    for (const QVariantMap& r : target)
        wanted.insert(r.value(kId).toString());
    for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
        if (wanted.contains(m_rows.at(i).value(kId).toString()))
            continue;
        beginRemoveRows({}, i, i);
        m_rows.removeAt(i);
        endRemoveRows();
    }
    for (int i = 0; i < target.size(); ++i) {
        const QString id = target.at(i).value(kId).toString();
        const int at = indexOf(id);
        if (at == i) {
            replaceRow(i, target.at(i));
        } else if (at > i) {
            beginMoveRows({}, at, at, {}, i);
            m_rows.move(at, i);
            endMoveRows();
            replaceRow(i, target.at(i));
        } else {
            beginInsertRows({}, i, i);
            m_rows.insert(i, target.at(i));
            endInsertRows();
        }
    }
    // Repeated ids in the target leave surplus rows at the end.
    if (m_rows.size() > target.size()) {
        beginRemoveRows({}, int(target.size()), int(m_rows.size()) - 1);
        m_rows.resize(target.size());
        endRemoveRows();
    }
    if (count() != before)
        emit countChanged();
}

void KeyedRowsModel::moveRow(int from, int to) {
    if (from == to || from < 0 || to < 0 || from >= m_rows.size() || to >= m_rows.size())
        return;
    beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    m_rows.move(from, to);
    endMoveRows();
}

void KeyedRowsModel::update(int row, const QVariantMap& values) {
    if (row < 0 || row >= m_rows.size())
        return;
    QVariantMap& r = m_rows[row];
    bool changed = false;
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (r.value(it.key()) != it.value()) {
            r.insert(it.key(), it.value());
            changed = true;
        }
    }
    if (changed)
        emit dataChanged(index(row), index(row));
}

void followRows(QAbstractItemModel* model, QObject* receiver, const std::function<void()>& fn) {
    QObject::connect(model, &QAbstractItemModel::rowsInserted, receiver, fn);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, receiver, fn);
    QObject::connect(model, &QAbstractItemModel::rowsMoved, receiver, fn);
    QObject::connect(model, &QAbstractItemModel::dataChanged, receiver, fn);
    QObject::connect(model, &QAbstractItemModel::modelReset, receiver, fn);
}
