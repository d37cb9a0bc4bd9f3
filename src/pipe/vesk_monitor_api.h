#pragma once
// The name of the vault service's monitor pipe for this process's session.
#include <cstdint>
#include <string>

class CNamedPipeClient;

class CVeskMonitorAPI {
  public:
    explicit CVeskMonitorAPI(CNamedPipeClient& client);
    CVeskMonitorAPI(const CVeskMonitorAPI&) = delete;
    CVeskMonitorAPI& operator=(const CVeskMonitorAPI&) = delete;
    ~CVeskMonitorAPI();

    // Empty when the session id could not be read.
    const std::wstring& GetMonitorPipeName() const noexcept { return m_pipeName; }

  private:
    CNamedPipeClient& m_client;
    std::wstring m_pipeName;
};

namespace pipe_transport {
// "\\.\pipe\VESKMON_NamedPipe-" + the session id in lower-case hex.
std::wstring MonitorPipeName(uint32_t sessionId);
}  // namespace pipe_transport
