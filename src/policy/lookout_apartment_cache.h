#pragma once
// The Lookout interface kept for the calling thread's single-threaded
// apartment, so that a query from there unmarshals it from the global
// interface table once per apartment and connection, not on every call.
//
// A proxy belongs to the apartment that unmarshalled it and may be released
// only while that apartment stands. A thread-local pointer alone cannot know
// when its apartment has gone: under Wine the context token (CoGetContextToken
// and the CoGetObjectContext pointer) stays the same when a thread calls
// CoUninitialize and joins a new apartment, even one of the other type; and a
// thread-local destructor would run at thread exit, after the apartment has
// gone and under the loader lock, where a proxy's release (a call to the
// object's apartment) must not be made. So the cache watches its apartment
// with an IInitializeSpy registered on the thread for the apartment's life:
// on the thread's last CoUninitialize, before the apartment goes, the spy
// releases the kept proxy, then revokes itself. A thread that exits without
// CoUninitialize leaves its apartment behind, and the kept proxy with it: it
// is never released (nor used) again. Where no spy can be registered nothing
// is kept, and each query takes the interface from the table as before.
#include "platform/unique_resource.h"
#include "platform/win.h"
#include "policy/lookout_interface.h"

#include <cstdint>

namespace LookoutWrapper {

class ApartmentCache {
  public:
    // What `owner` (a wrapper) kept for the calling thread's apartment for its
    // connection `generation`, with a reference of the caller's own; null
    // when nothing is kept for that connection.
    static platform::ComPtr<ILookoutPolicy> Find(uint64_t owner, unsigned generation) noexcept;

    // Keeps `p`, valid in the calling thread's apartment, for the caller's
    // single-threaded apartment, in place of what the thread kept before
    // (released here, where it belongs). False when the apartment's end
    // cannot be watched: nothing is kept then.
    static bool Keep(uint64_t owner, unsigned generation, ILookoutPolicy* p) noexcept;
};

}  // namespace LookoutWrapper
