#include "platform/plain_file.h"

#include "platform/file_ops.h"

namespace platform {

zozad::Seam<FileFactsReader>& FileFactsSeam() noexcept {
    static zozad::Seam<FileFactsReader> seam(&ReadFileFacts);
    return seam;
}

FileFacts ReadFileFacts(HANDLE file) noexcept {
    // Two narrow queries: the full information also looks up the file's name,
    // which costs several times as much on every line the log writer writes.
    FileFacts facts;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    FILE_STANDARD_INFO standard{};
    if (!Files().getFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) ||
        !Files().getFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard))
        return facts;
    facts.read = true;
    facts.attributes = tag.FileAttributes;
    facts.links = standard.NumberOfLinks;
    return facts;
}

bool IsPlainFile(const FileFacts& facts) noexcept {
    return facts.read &&
           (facts.attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
           facts.links <= 1;
}

UniqueFile OpenPlainFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                         DWORD flags) noexcept {
    UniqueFile file(Files().createFile(path, access, share, nullptr, disposition,
                                       flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file && !IsPlainFile(FileFactsSeam().Get()(file.get()))) {
        file.reset();
        ::SetLastError(ERROR_CANT_ACCESS_FILE);
    }
    return file;
}

bool RenamePlainFile(const wchar_t* from, const wchar_t* to) noexcept {
    // Held open (sharing deletion) while it is renamed, so that the name
    // checked is the name moved: MoveFileExW moves a link itself, never its
    // target, and replaces nothing.
    const UniqueFile file =
        OpenPlainFile(from, SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0);
    if (!file) return false;
    return Files().moveFileEx(from, to, 0) != 0;
}

bool DeletePlainFile(const wchar_t* path) noexcept {
    const UniqueFile file =
        OpenPlainFile(path, DELETE | SYNCHRONIZE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0);
    if (!file) return false;
    FILE_DISPOSITION_INFO disposition{TRUE};
    return Files().setFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                              sizeof disposition) != 0;
}

}  // namespace platform
