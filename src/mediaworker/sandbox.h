#pragma once

// What the media process may do. A taken-over parser is to reach nothing of
// the user's: it reads the file handed to it, the libraries and plugins it
// loads, and talks over its socket to the window (descriptor 3); nothing
// else. Built from layers, each of which holds alone:
//  - namespaces of its own (user, mount, pid, network, IPC): no network, no
//    other process to see or signal, and a root of its own holding only the
//    libraries, read-only;
//  - Landlock: nothing readable but those libraries, nothing writable, no
//    TCP, no signal or abstract socket outside itself (as far as the
//    running kernel's Landlock goes);
//  - no capability and no way to gain one (even when started by root);
//  - a system-call filter that refuses by default: no socket of any kind,
//    no io_uring, no program run, no process started (threads only), no
//    signal to another process, no look into another process. A refused
//    call fails with an error; it does not end the process.
// A layer the kernel refuses is said on standard error, in a line starting
// "brelo-media: runs without", and the process runs on without it.
//
// The window starts the process with an empty environment but what it
// needs, and its standard output and error going to the window's log
// (MediaLaunch); address space, open files and core dumps are limited there.
namespace Sandbox {
// First thing in main(), while the process has a single thread: closes every
// descriptor above the socket and moves into namespaces of its own. With a
// pid namespace the process that called it stays outside, waits for the one
// that returns here and ends as it ended (its exit status or its signal).
void enter();

// Once the libraries the work needs are loaded (GStreamer has read its
// registry), and before anything is read from the socket: every other layer.
// Needs the process to be single-threaded still.
void narrow();
}  // namespace Sandbox
