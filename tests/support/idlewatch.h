#pragma once
#include <QMap>
#include <QString>

// The thread that calls it (the window's) left to its event loop for `ms`:
// a loop that sleeps until something is due, as the application's does
// (QTest::qWait wakes every 10 ms by itself, so it cannot tell). Counts the
// times the thread woke from sleep (the kernel's count of its voluntary
// context switches: a wake-up a busy machine neither adds nor hides) and the
// processor time it used, and records every timer it ran, by receiver, to say
// what woke it.
struct IdleWatch {
    int wakes = 0;
    double cpuMs = 0;
    QMap<QString, int> timers;  // "Class (parent class) name" -> events handled

    static IdleWatch run(int ms);
    QString describe() const;
};
