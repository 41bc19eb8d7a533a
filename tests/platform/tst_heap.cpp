#include <QtTest>

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <malloc.h>

#include "platform/heaptrim.h"
#include "platform/startheap.h"
#include "support/anonmemory.h"

// The allocator helpers on the real glibc heap of this process (the project
// builds on Debian's glibc): what the trim hands back, and what the start's
// preparation advises and backs.
class TestHeap : public QObject {
    Q_OBJECT

    struct Mapping {
        quintptr from = 0, to = 0;
        bool heap = false;
        bool advised = false;  // for huge pages
    };
    // The process's mappings, from /proc/self/smaps.
    static QList<Mapping> mappings() {
        QList<Mapping> out;
        QFile smaps(QStringLiteral("/proc/self/smaps"));
        if (!smaps.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : smaps.readAll().split('\n')) {
            // A mapping's first line: "<from>-<to> <mode> ..." (the other
            // lines start with a field name and a colon).
            const QByteArray first = line.left(line.indexOf(' '));
            if (first.contains('-') && !first.endsWith(':')) {
                const QList<QByteArray> ends = first.split('-');
                out.append({ends[0].toULongLong(nullptr, 16), ends[1].toULongLong(nullptr, 16),
                            line.endsWith("[heap]"), false});
            } else if (!out.isEmpty() && line.startsWith("VmFlags:")) {
                out.last().advised = line.split(' ').contains("hg");
            }
        }
        return out;
    }
    static bool inAdvisedMapping(const void* address) {
        const auto at = reinterpret_cast<quintptr>(address);
        for (const Mapping& m : mappings())
            if (m.from <= at && at < m.to)
                return m.advised;
        return false;
    }
    static qint64 advisedHeapKiB() {
        qint64 total = 0;
        for (const Mapping& m : mappings())
            if (m.heap && m.advised)
                total += qint64(m.to - m.from) / 1024;
        return total;
    }

private slots:
    // Freed small blocks stay in the heap until the trim: then most of them
    // are the system's again.
    void trimHandsBackFreedBlocks() {
        constexpr int kBlocks = 6144;  // 24 MiB of 4 KiB blocks
        std::vector<char*> blocks;
        blocks.reserve(kBlocks);
        for (int i = 0; i < kBlocks; ++i) {
            blocks.push_back(static_cast<char*>(std::malloc(4000)));
            std::memset(blocks.back(), 1, 4000);
        }
        // All but the last: the one in use above them keeps glibc from
        // trimming the freed ones off the heap's top by itself.
        for (int i = 0; i < kBlocks - 1; ++i)
            std::free(blocks[i]);
        const qint64 held = anonMemoryKiB();
        HeapTrim::release();
        const qint64 after = anonMemoryKiB();
        std::free(blocks.back());
        QVERIFY2(held - after > 16 * 1024, qPrintable(QStringLiteral("%1 KiB held, %2 KiB after the trim").arg(held).arg(after)));
    }

    // The start's heap: grown ahead and advised for huge pages, without
    // backing any of it yet; blocks then come from it as before.
    void startHeapIsAdvisedNotBacked() {
        if (!QDir(QStringLiteral("/sys/kernel/mm/transparent_hugepage")).exists())
            QSKIP("this kernel has no transparent huge pages");
        const qint64 advisedBefore = advisedHeapKiB();
        const qint64 rssBefore = anonMemoryKiB();
        const size_t arenaBefore = mallinfo2().arena;
        StartHeap::prepare();
        QVERIFY(mallinfo2().arena >= arenaBefore + (15u << 20));
        QVERIFY2(advisedHeapKiB() - advisedBefore >= 12 * 1024, qPrintable(QString::number(advisedHeapKiB())));
        // Backed: at most the huge page the next blocks (reading the figure)
        // land in, not the 16 MiB grown.
        QVERIFY2(anonMemoryKiB() - rssBefore < 4 * 1024, qPrintable(QStringLiteral("%1 -> %2 KiB").arg(rssBefore).arg(anonMemoryKiB())));
        // The blocks that follow begin in the advised pages (a size no
        // freed block of this process could serve), and are whole and usable.
        void* const next = std::malloc(3 << 20);
        QVERIFY(inAdvisedMapping(next));
        std::free(next);
        std::vector<char*> blocks;
        for (int i = 0; i < 2048; ++i) {
            blocks.push_back(static_cast<char*>(std::malloc(4096)));
            std::memset(blocks.back(), i & 0xff, 4096);
        }
        for (int i = 0; i < 2048; ++i) {
            QCOMPARE(static_cast<unsigned char>(blocks[i][4095]), static_cast<unsigned char>(i & 0xff));
            std::free(blocks[i]);
        }
    }
};

QTEST_GUILESS_MAIN(TestHeap)
#include "tst_heap.moc"
