/*
 * Plugs the concrete log writer, pipe retry-budget reader, configuration store and key-path
 * getters and the Lookout source factory into their seams, then builds the load-time objects and
 * the process-wide mutex.
 */
#include "policy/library_startup.h"

#include "config/config_store_table.h"
#include "config/pipe_settings.h"
#include "core/write_log.h"
#include "location/config_root.h"
#include "log/write_log_sink.h"
#include "pipe/retry_budget.h"
#include "platform/ov_mutex.h"
#include "policy/lookout_wrapper.h"
#include "policy/policy_seams.h"
#include "vesk/load_time_objects.h"

#include <memory>

namespace policy {
namespace {

// Each call makes a new wrapper, which connects to Lookout in its constructor and may throw
// policy::ComError.
std::unique_ptr<LookoutWrapper::IResolvedPolicySource> CreateLookoutSource() {
    return std::make_unique<LookoutWrapper::CPolicyWrapper>();
}

}  // namespace

void StartLibrary() noexcept {
    // The sink first: everything after it may log.
    logging::LogSinkSeam().Swap(&logging::WriteToLogWriter);
    pipe_transport::RetryBudgetReaderSeam().Swap(&Device::Config::ReadNamedPipeRetryBudget);
    policy::StoreGetterSeam().Swap(&Device::Config::GetConfigStore);
    policy::KeyPathBuilderSeam().Swap(&Device::Config::GetCatalogueKeyPath);
    LookoutWrapper::ResolvedPolicySourceFactorySeam().Swap(&CreateLookoutSource);
    // Runs only after every seam is plugged, so these objects find their dependencies in place.
    vesk::CreateLoadTimeObjects();
    ProcessWideOvMutex();
}

}  // namespace policy
