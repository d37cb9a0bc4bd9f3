#pragma once
// A mutex that processes of every integrity level can open: everyone has
// access, and on NT 6.x the object carries a low-integrity label.
#include "platform/unique_resource.h"

#include <string>

class COvMutex {
  public:
    // Holds an unnamed mutex.
    COvMutex();
    // Holds the named mutex (opened when it already exists).
    explicit COvMutex(const wchar_t* name);
    COvMutex(const COvMutex&) = delete;
    COvMutex& operator=(const COvMutex&) = delete;
    ~COvMutex();

    // Creates the mutex unless one is already held; the outcome goes to the log only.
    void Create(const wchar_t* name);

    HANDLE Handle() const noexcept { return mutex_.get(); }
    const std::wstring& Name() const noexcept { return name_; }
    const std::wstring& ModulePath() const noexcept { return modulePath_; }

  private:
    platform::UniqueHandle mutex_;
    std::wstring name_;
    std::wstring modulePath_;
};

// The process-wide unnamed instance, made on the first call (the library makes
// it when it loads).
COvMutex& ProcessWideOvMutex();
