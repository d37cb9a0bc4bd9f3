#pragma once
// The facade of the configuration requests: each operation is one exchange with
// the vault service through the process-wide pipe client (not owned).
class CNamedPipeClient;

class CUtilsAPI {
public:
    explicit CUtilsAPI(CNamedPipeClient* client) noexcept : m_pipeClient(client) {}
    CUtilsAPI(const CUtilsAPI&) = delete;
    CUtilsAPI& operator=(const CUtilsAPI&) = delete;
    virtual ~CUtilsAPI() = default;
    CNamedPipeClient* GetPipeClient() const noexcept { return m_pipeClient; }

    // The configuration operations are declared here and defined with the
    // requests they build.

private:
    CNamedPipeClient* m_pipeClient;
};
