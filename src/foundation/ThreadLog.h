#pragma once
// Log records of threads the toolkit did not start. The toolkit keeps state
// for every thread that logs and frees it only for threads it started
// itself, so each short-lived std::thread that logged (a link's receive
// thread, a control request's thread, a rendezvous attempt) left about 2 kB
// behind for good. The toolkit's log entry points the program calls are
// routed here at link time (see the foundation's CMakeLists.txt): records of
// other threads are handed to the main thread, which passes them on in the
// order they came (also when it flushes the log), and no per-thread state is
// made.

namespace threadlog {

// Main thread: passes on every record other threads have handed over so far.
// It runs by itself shortly after a hand-over and before each record the main
// thread logs; the shutdown calls it once the other threads have ended.
void flush();

}  // namespace threadlog
