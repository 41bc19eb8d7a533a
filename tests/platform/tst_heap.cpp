#include <QtTest>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/heaptrim.h"
#include "support/anonmemory.h"

// The allocator helper on the real glibc heap of this process (the project
// builds on Debian's glibc): what the trim hands back.
class TestHeap : public QObject {
    Q_OBJECT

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
};

QTEST_GUILESS_MAIN(TestHeap)
#include "tst_heap.moc"
