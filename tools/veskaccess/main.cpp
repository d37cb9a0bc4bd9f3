// VESKAccess.exe: the vault service (vault_service/service_host.h says how it runs).
#include "vault_service/service_host.h"

int wmain(int argc, wchar_t** argv) {
    return veskaccess::RunVaultServiceProcess(argc, argv);
}
