/*
 * Checks that replacing the rows of a keyed list model announces the right inserts, removals,
 * moves and changes. Each case gives two lists as short texts: a RowsModel is filled with the
 * first, a Follower is attached, and the second is applied. The Follower has to come after the
 * first fill, because it starts from the rows present at that moment. The final rows and the
 * number of signals are compared, once with row-by-row signals and once with ranges.
 */
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include "platform/keyedlistmodel.h"

// A new keyed list applied to a live model: the row signals alone, replayed
// on a copy the way a view follows them, rebuild the new list exactly.
namespace {
struct Row {
    QString key;
    int value = 0;
    QString note;  // kept with the row, shown by no role
    bool operator==(const Row&) const = default;
};

enum { KeyRole = Qt::UserRole + 1, ValueRole };

class RowsModel : public KeyedListModel<Row> {
public:
    explicit RowsModel(bool ranges) { setAnnounceRanges(ranges); }
    void set(const QList<Row>& rows) { replaceRows(rows); }
    int countChanges = 0;

    QVariant data(const QModelIndex& index, int role) const override {
        const Row* r = rowAt(index);
        if (!r)
            return {};
        return role == KeyRole ? QVariant(r->key) : role == ValueRole ? QVariant(r->value) : QVariant();
    }
    QHash<int, QByteArray> roleNames() const override { return {{KeyRole, "key"}, {ValueRole, "value"}}; }

protected:
    QString keyOf(const Row& r) const override { return r.key; }
    bool sameRow(const Row& a, const Row& b) const override { return a == b; }
    // Works with sameRow, which also compares the note. From "a:1:x" to "a:1:y" the rows differ
    // but no role does, so the list is empty: the new note must be stored without a dataChanged.
    std::optional<QList<int>> changedRoles(const Row& a, const Row& b) const override {
        return a.value != b.value ? QList<int>{ValueRole} : QList<int>{};
    }
    void rowCountChanged() override { ++countChanges; }
};

// "a:1:x,b" is row a with value 1 and note x, then row b.
QList<Row> parse(const QString& text) {
    // Skipping empty parts turns "" into an empty list instead of one row with an empty key.
    // Left-out fields default, so "b" becomes key b, value 0 and no note.
    QList<Row> out;
    for (const QString& item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList p = item.split(QLatin1Char(':'));
        out << Row{p.at(0), p.size() > 1 ? p.at(1).toInt() : 0, p.size() > 2 ? p.at(2) : QString()};
    }
    return out;
}

QString shown(const Row& r) { return r.key + QLatin1Char(':') + QString::number(r.value); }

// What a view sees: rows read from the model only when a signal tells it to.
struct Follower {
    QStringList rows;
    int inserted = 0, removed = 0, moved = 0, changed = 0;

    explicit Follower(RowsModel& m) {
        for (const Row& r : m.rows())
            rows << shown(r);
        // Reads the model while a signal is being handled, so the model must already hold the
        // announced rows by then. The connected lambdas keep a pointer to this Follower, which
        // therefore must not be copied or moved.
        const auto read = [&m](int row) { return shown(m.rows().at(row)); };
        QObject::connect(&m, &QAbstractItemModel::rowsInserted, &m, [this, read](const QModelIndex&, int first, int last) {
            ++inserted;
            for (int r = first; r <= last; ++r)
                rows.insert(r, read(r));
        });
        QObject::connect(&m, &QAbstractItemModel::rowsRemoved, &m, [this](const QModelIndex&, int first, int last) {
            ++removed;
            rows.remove(first, last - first + 1);
        });
        QObject::connect(&m, &QAbstractItemModel::rowsMoved, &m,
                         [this](const QModelIndex&, int from, int last, const QModelIndex&, int to) {
                             QCOMPARE(last, from);
                             ++moved;
                             // Qt gives the target as a gap counted before the row is taken out,
                             // while QList::move wants the final index. Moving row 0 behind row 2
                             // arrives as to = 3 and becomes 2; moving row 3 to the top arrives as
                             // 0 and stays 0.
                             rows.move(from, to > from ? to - 1 : to);
                         });
        QObject::connect(&m, &QAbstractItemModel::dataChanged, &m,
                         [this, read](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                             QCOMPARE(roles, QList<int>{ValueRole});
                             ++changed;
                             for (int r = from.row(); r <= to.row(); ++r)
                                 rows[r] = read(r);
                         });
    }
};
}  // namespace

class TestKeyedListModel : public QObject {
    Q_OBJECT

private slots:
    // Counts are the signals sent row by row, then with adjacent rows in ranges.
    void replaceRows_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QList<int>>("rowByRow");  // inserted, removed, moved, changed
        QTest::addColumn<QList<int>>("inRanges");
        using L = QList<int>;
        QTest::newRow("first fill") << "" << "a,b,c" << L{3, 0, 0, 0} << L{1, 0, 0, 0};
        QTest::newRow("emptied") << "a,b,c" << "" << L{0, 3, 0, 0} << L{0, 1, 0, 0};
        QTest::newRow("same list") << "a:1,b:2" << "a:1,b:2" << L{0, 0, 0, 0} << L{0, 0, 0, 0};
        // Row d leaves, e comes, c moves ahead of a, and b changes its value: one signal of each
        // kind.
        QTest::newRow("one leaves, one comes, one moves, one changes")
            << "a,b,c,d" << "c,a,b:2,e" << L{1, 1, 1, 1} << L{1, 1, 1, 1};
        QTest::newRow("last to the top") << "a,b,c,d" << "d,a,b,c" << L{0, 0, 1, 0} << L{0, 0, 1, 0};
        QTest::newRow("reversed") << "a,b,c,d" << "d,c,b,a" << L{0, 0, 3, 0} << L{0, 0, 3, 0};
        QTest::newRow("middle run leaves") << "a,b,c,d,e" << "a,e" << L{0, 3, 0, 0} << L{0, 1, 0, 0};
        // The leaving rows a, c and e are not adjacent, so ranges save nothing.
        QTest::newRow("every other leaves") << "a,b,c,d,e" << "b,d" << L{0, 3, 0, 0} << L{0, 3, 0, 0};
        QTest::newRow("run comes in the middle") << "a,e" << "a,b,c,d,e" << L{3, 0, 0, 0} << L{1, 0, 0, 0};
        QTest::newRow("all new") << "a,b" << "c,d" << L{2, 2, 0, 0} << L{1, 1, 0, 0};
        QTest::newRow("new ones around moved ones") << "a,b,c" << "x,c,y,a,z" << L{3, 1, 1, 0} << L{3, 1, 1, 0};
        QTest::newRow("moved and changed") << "a:1,b:1" << "b:2,a:1" << L{0, 0, 1, 1} << L{0, 0, 1, 1};
        QTest::newRow("hidden note only") << "a:1:x,b" << "a:1:y,b" << L{0, 0, 0, 0} << L{0, 0, 0, 0};
        QTest::newRow("a key repeated") << "a,b" << "a,a,b" << L{1, 0, 0, 0} << L{1, 0, 0, 0};
        // The new a:1 pairs with the first old a, so a:2 is removed and b needs a single move.
        QTest::newRow("a repeat dropped") << "a:1,a:2,b" << "b,a:1" << L{0, 1, 1, 0} << L{0, 1, 1, 0};
        // Equal keys pair by position, not by value: the first x goes from 1 to 2 and the second
        // from 2 to 1, giving two changes and no move.
        QTest::newRow("repeats matched in order") << "x:1,x:2" << "x:2,x:1" << L{0, 0, 0, 2} << L{0, 0, 0, 2};
        // Two old x rows serve three new ones, so one is inserted. The moves run from a,x,b,x
        // through x,a,b,x and x,b,a,x to x,b,x,a.
        QTest::newRow("repeats among moves") << "a,x,b,x" << "x,b,x,x,a" << L{1, 0, 3, 0} << L{1, 0, 3, 0};
    }
    void replaceRows() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QList<int>, rowByRow);
        QFETCH(QList<int>, inRanges);
        for (const bool ranges : {false, true}) {
            RowsModel model(ranges);
            // Checks the model's own consistency whenever it signals and reports problems as test
            // failures.
            QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
            model.set(parse(before));
            Follower view(model);
            QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
            // The first fill has already been counted, so the counter starts again for the
            // replacement.
            model.countChanges = 0;
            model.set(parse(after));

            // Compares the notes too, which the Follower's rows cannot show.
            QCOMPARE(model.rows(), parse(after));
            QStringList expected;
            for (const Row& r : parse(after))
                expected << shown(r);
            QCOMPARE(view.rows, expected);
            QCOMPARE((QList<int>{view.inserted, view.removed, view.moved, view.changed}), ranges ? inRanges : rowByRow);
            QCOMPARE(resets.size(), 0);
            // Only a different size counts: "a,b" to "c,d" inserts and removes rows but ends at
            // two again, so no call is expected.
            QCOMPARE(model.countChanges, parse(before).size() != parse(after).size() ? 1 : 0);
        }
    }
};

QTEST_GUILESS_MAIN(TestKeyedListModel)
#include "tst_keyedlistmodel.moc"
