// Holds an object's lock for one method call.
#ifndef KP2_PY_OBJECT_LOCK_H
#define KP2_PY_OBJECT_LOCK_H

#include <Python.h>
#include <pythread.h>

// Waits for the lock with the interpreter lock released, so that the thread
// holding it can finish a call that itself released the interpreter lock.
class ObjectLock {
 public:
  explicit ObjectLock(PyThread_type_lock lock) : lock_(lock) {
    if (!PyThread_acquire_lock(lock_, NOWAIT_LOCK)) {
      Py_BEGIN_ALLOW_THREADS PyThread_acquire_lock(lock_, WAIT_LOCK);
      Py_END_ALLOW_THREADS
    }
  }
  ~ObjectLock() { PyThread_release_lock(lock_); }
  ObjectLock(const ObjectLock &) = delete;
  ObjectLock &operator=(const ObjectLock &) = delete;

 private:
  PyThread_type_lock lock_;
};

#endif  // KP2_PY_OBJECT_LOCK_H
