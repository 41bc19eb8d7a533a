/*
 * Serves rows held as maps to QML and gives the keyed base list each row's identity and changed
 * roles. data(), roleNames() and changedRoles() share one numbering, key k being role Qt::UserRole
 * + 1 + k, so all three must change together.
 */
#include "folders/keyedrowsmodel.h"

namespace {
const QString kId = QStringLiteral("id");
}

KeyedRowsModel::KeyedRowsModel(const QList<QByteArray>& keys, QObject* parent)
    : KeyedListModel<QVariantMap>(parent), m_keys(keys) {
    // Prepending shifts the other keys: with "title" alone passed in, "id" takes the first role
    // and "title" the second.
    if (!m_keys.contains("id"))
        m_keys.prepend("id");
}

QVariant KeyedRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    // Qt::UserRole + 2 gives key 1; built-in roles such as Qt::DisplayRole come out negative and
    // yield an invalid value.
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

int KeyedRowsModel::indexOf(const QString& id) const { return indexOfKey(id); }

QVariantMap KeyedRowsModel::get(int row) const { return row >= 0 && row < m_rows.size() ? m_rows.at(row) : QVariantMap(); }

QString KeyedRowsModel::keyOf(const QVariantMap& row) const { return row.value(kId).toString(); }

// Announces only the roles whose values changed, so a delegate's other
// bindings are not evaluated again (a measured width feeding back into its
// own title would otherwise loop). No role when only keys the model does not
// publish changed.
std::optional<QList<int>> KeyedRowsModel::changedRoles(const QVariantMap& before, const QVariantMap& after) const {
    QList<int> roles;
    for (int k = 0; k < m_keys.size(); ++k) {
        const QString key = QString::fromLatin1(m_keys.at(k));
        // A missing key reads as an invalid value, so an entry added or dropped normally counts as
        // a change.
        if (before.value(key) != after.value(key))
            roles << Qt::UserRole + 1 + k;
    }
    return roles;
}

void KeyedRowsModel::moveRow(int from, int to) {
    if (from == to || from < 0 || to < 0 || from >= m_rows.size() || to >= m_rows.size())
        return;
    // Qt counts the destination before the move, while QList::move() takes the final index. Moving
    // row 1 to 3 therefore announces 4; moving up needs no correction.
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
    // Values equal to the present ones announce nothing. The signal names no roles, which Qt takes
    // to mean that all of them may have changed.
    if (changed)
        emit dataChanged(index(row), index(row));
}

// `fn` is not run at once, so callers wanting the present rows call it themselves, as both
// setChatService() methods do with publish(). With `receiver` as context,
// model->disconnect(receiver) removes all five connections.
void followRows(QAbstractItemModel* model, QObject* receiver, const std::function<void()>& fn) {
    QObject::connect(model, &QAbstractItemModel::rowsInserted, receiver, fn);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, receiver, fn);
    QObject::connect(model, &QAbstractItemModel::rowsMoved, receiver, fn);
    QObject::connect(model, &QAbstractItemModel::dataChanged, receiver, fn);
    QObject::connect(model, &QAbstractItemModel::modelReset, receiver, fn);
}
