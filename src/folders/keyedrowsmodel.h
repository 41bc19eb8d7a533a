#pragma once
#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <QtQml/qqmlregistration.h>

#include "platform/keyedlistmodel.h"

// A list for QML whose rows are maps with a unique "id" entry. A new list is
// applied row by row: rows that left are removed, new ones inserted, rows that
// moved are moved and rows whose values changed are announced as changed, so
// delegates of rows that stay keep their state. Each map key is a role;
// the "id" entry is the role "rowId".
class KeyedRowsModel : public KeyedListModel<QVariantMap> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Rows belong to their view model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    explicit KeyedRowsModel(const QList<QByteArray>& keys, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    QStringList ids() const;
    int indexOf(const QString& id) const;
    Q_INVOKABLE QVariantMap get(int row) const;

    void setRows(const QList<QVariantMap>& rows) { replaceRows(rows); }
    // Moves one row (the others keep their order).
    void moveRow(int from, int to);
    // Changes some values of one row.
    void update(int row, const QVariantMap& values);

signals:
    void countChanged();

protected:
    QString keyOf(const QVariantMap& row) const override;
    bool sameRow(const QVariantMap& a, const QVariantMap& b) const override { return a == b; }
    std::optional<QList<int>> changedRoles(const QVariantMap& before, const QVariantMap& after) const override;
    void rowCountChanged() override { emit countChanged(); }

private:
    QList<QByteArray> m_keys;
};

// Runs `fn` after every change of `model` (rows inserted, removed or moved,
// values changed, reset), for as long as `receiver` lives.
void followRows(QAbstractItemModel* model, QObject* receiver, const std::function<void()>& fn);
