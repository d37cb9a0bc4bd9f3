/*
 * Holds the table of real Windows file calls and the seam that Files() reads. Both are
 * function-local statics built on first use, and the seam starts out pointing at the real table.
 */
#include "platform/file_ops.h"

namespace platform {

const FileOps& RealFileOps() noexcept {
    // The entries are aggregate-initialized, so their order must match the field order of FileOps.
    static const FileOps real{&::CreateFileW,
                              &::ReadFile,
                              &::WriteFile,
                              &::FlushFileBuffers,
                              &::SetFilePointerEx,
                              &::SetEndOfFile,
                              &::GetFileSizeEx,
                              &::MoveFileExW,
                              &::CopyFileW,
                              &::DeleteFileW,
                              &::SetFileInformationByHandle,
                              &::GetFileInformationByHandleEx,
                              &::FindFirstFileW};
    return real;
}

zozad::Seam<const FileOps*>& FileOpsSeam() noexcept {
    static zozad::Seam<const FileOps*> seam(&RealFileOps());
    return seam;
}

}  // namespace platform
