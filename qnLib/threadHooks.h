// Test seams of the thread class (only in the test variant of the library).
#ifndef QNDB_THREADHOOKS_H
#define QNDB_THREADHOOKS_H

#ifdef QNDB_TESTHOOKS
namespace qndb {
namespace testhooks {
// Called by CThread::start() on the starting thread once the new thread has
// been created, before start() does anything more (null: nothing is called).
void setThreadCreatedHook(void (*hook)());
// Called on every thread that CThread::start() starts, first, before run()
// (null: nothing is called).
void setThreadStartedHook(void (*hook)());
}  // namespace testhooks
}  // namespace qndb
#endif

#endif  // QNDB_THREADHOOKS_H
