#pragma once
#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <QtQml/qqmlregistration.h>

// A list for QML whose rows are maps with a unique "id" entry. A new list is
// applied row by row: rows that left are removed, new ones inserted, rows that
// moved are moved and rows whose values changed are announced as changed, so
// delegates of rows that stay keep their state. Each map key is a role;
// the "id" entry is the role "rowId".
class KeyedRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Rows belong to their view model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    explicit KeyedRowsModel(const QList<QByteArray>& keys, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    const QList<QVariantMap>& rows() const { return m_rows; }
    QStringList ids() const;
    int indexOf(const QString& id) const;
    Q_INVOKABLE QVariantMap get(int row) const;

    void setRows(const QList<QVariantMap>& rows);
    // Moves one row (the others keep their order).
    void moveRow(int from, int to);
    // Changes some values of one row.
    void update(int row, const QVariantMap& values);

signals:
    void countChanged();

private:
    void replaceRow(int row, const QVariantMap& values);
    QList<QByteArray> m_keys;
    QList<QVariantMap> m_rows;
};

// Runs `fn` after every change of `model` (rows inserted, removed or moved,
// values changed, reset), for as long as `receiver` lives.
void followRows(QAbstractItemModel* model, QObject* receiver, const std::function<void()>& fn);
