#include <QTest>
#include <chrono>
#include <cstdlib>
#include <sys/resource.h>
#include <vector>

#include "platform/heapwarmth.h"

namespace {
long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Allocates `count` blocks of 1 MiB, writes every page of each and keeps
// them; returns the page faults that took.
long faultsToFill(std::vector<char*>& kept, int count) {
    const long before = minorFaults();
    for (int i = 0; i < count; ++i) {
        auto* block = static_cast<char*>(std::malloc(1 << 20));
        for (int at = 0; at < (1 << 20); at += 4096)
            block[at] = char(i);
        kept.push_back(block);
    }
    return minorFaults() - before;
}
}  // namespace

class TestHeapWarmth : public QObject {
    Q_OBJECT
private slots:
    // What a start allocates after the heap was prepared ahead finds its
    // pages mapped; beyond the prepared part, pages still fault in one by one
    // (which shows the count sees them).
    void preparedHeapNeedsNoFaults() {
#ifndef __GLIBC__
        QSKIP("glibc's allocator only");
#else
        std::shared_future<void> ready = HeapWarmth::prepareAhead(std::size_t(12) << 20);
        QCOMPARE(ready.wait_for(std::chrono::seconds(20)), std::future_status::ready);

        std::vector<char*> kept;
        const long inPrepared = faultsToFill(kept, 8);
        QVERIFY2(inPrepared < 64, qPrintable(QString::number(inPrepared)));
        // Past the 12 MiB (and what the heap had spare before): fresh pages.
        faultsToFill(kept, 8);
        const long beyond = faultsToFill(kept, 8);
        QVERIFY2(beyond > 1024, qPrintable(QString::number(beyond)));
        for (char* block : kept)
            std::free(block);

        // Once per process: a later call is ready at once and grows nothing.
        const long before = minorFaults();
        QCOMPARE(HeapWarmth::prepareAhead(std::size_t(12) << 20).wait_for(std::chrono::seconds(0)),
                 std::future_status::ready);
        QVERIFY(minorFaults() - before < 64);
#endif
    }
};

QTEST_GUILESS_MAIN(TestHeapWarmth)
#include "tst_heapwarmth.moc"
