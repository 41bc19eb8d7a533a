#include <QTest>
#include <chrono>
#include <cstdlib>
#include <sys/resource.h>
#include <future>
#include <thread>
#include <vector>

#include "platform/heapwarmth.h"

namespace {
long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Page faults of the calling thread alone.
long threadFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// Allocates 3 MiB in blocks of 3 KiB and writes each (kept: the caller's
// thread keeps its heap busy); returns the page faults that took on the
// calling thread.
long faultsOfSmallBlocks(std::vector<char*>& kept) {
    const long before = threadFaults();
    for (int i = 0; i < 1024; ++i) {
        auto* block = static_cast<char*>(std::malloc(3072));
        for (int at = 0; at < 3072; at += 512)
            block[at] = char(i);
        kept.push_back(block);
    }
    return threadFaults() - before;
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

    // A heap prepared for a thread yet to start goes, pages in place, to the
    // next thread that allocates once it is handed over; a thread after that
    // starts on a heap of its own and faults its pages in.
    void threadHeapGoesToTheNextThread() {
#ifndef __GLIBC__
        QSKIP("glibc's allocator only");
#else
        HeapWarmth::prepareThreadHeap(std::size_t(6) << 20);
        HeapWarmth::handOverThreadHeap();
        // Handed over once: a second call has nothing left to give.
        HeapWarmth::handOverThreadHeap();
        long inherited = -1;
        long own = -1;
        std::vector<char*> first;
        std::vector<char*> second;
        std::promise<void> measured;
        std::promise<void> mayEnd;
        std::thread heir([&] {
            inherited = faultsOfSmallBlocks(first);
            measured.set_value();
            mayEnd.get_future().wait();
        });
        measured.get_future().wait();
        // While the heir lives, its heap is its own: the next thread starts
        // on another.
        std::thread next([&] { own = faultsOfSmallBlocks(second); });
        next.join();
        mayEnd.set_value();
        heir.join();
        QVERIFY2(inherited < 64, qPrintable(QString::number(inherited)));
        QVERIFY2(own > 400, qPrintable(QString::number(own)));
        for (char* block : first)
            std::free(block);
        for (char* block : second)
            std::free(block);
#endif
    }
};

QTEST_GUILESS_MAIN(TestHeapWarmth)
#include "tst_heapwarmth.moc"
