// The media process: parses and decodes the audio files of other people for
// the application, apart from the window's process (see MediaProcess).
#include <glib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstring>
#include <new>

#include "media/mediawire.h"
#include "mediaworker/mediagst.h"
#include "mediaworker/mediaworker.h"
#include "mediaworker/sandbox.h"

namespace {
// The exit status of a process that ran out of the memory it may use: the
// application tells it from a crash.
constexpr int kExitMemory = 3;

[[noreturn]] void outOfMemory() {
    static const char text[] = "brelo-media: out of memory\n";
    (void)!::write(STDERR_FILENO, text, sizeof text - 1);
    ::_exit(kExitMemory);
}

void glibError(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if (message && std::strstr(message, "failed to allocate"))
        outOfMemory();
    g_log_default_handler(domain, level, message, nullptr);
}
}  // namespace

int main(int argc, char** argv) {
    // Before anything else: alone, no thread started yet.
    Sandbox::enter();
    std::set_new_handler([] { outOfMemory(); });
    g_log_set_handler("GLib", GLogLevelFlags(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL), glibError, nullptr);
    QCoreApplication app(argc, argv);
    // GStreamer's registry is read before the process is narrowed; plugins
    // load later, as files need them, from the libraries it may still read.
    MediaGst::ensureInitialized();
    Sandbox::narrow();
    MediaWorker worker(MediaWire::kSocketFd);
    return app.exec();
}
