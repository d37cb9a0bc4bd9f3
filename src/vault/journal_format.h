#pragma once
// The byte form of a vault store's journal. Plain C++.
#include "vault/vault_tree.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace veskaccess {

// Journal image: a fixed 8-byte header, then records, each framed as a 32-bit
// payload length, a 32-bit check value over the payload, and the payload.
std::vector<uint8_t> JournalHeader();
void AppendRecord(const VaultRecord& record, std::vector<uint8_t>& out);
enum class JournalState { kEmpty, kValid, kForeign };
// Hands every intact record to `sink` in order and returns the length of the
// intact prefix; a torn or damaged tail ends the replay there.
size_t ReplayJournal(const uint8_t* data, size_t size,
                     const std::function<void(VaultRecord&&)>& sink, JournalState& state);

// For reading a journal piece by piece: the header's length, what the first
// bytes of a file say it is, and the records that follow.
size_t JournalHeaderSize() noexcept;
JournalState HeaderState(const uint8_t* data, size_t size) noexcept;
// Hands the complete records at the start of `data` to `sink` and returns the
// bytes they take. It stops at a record that is not wholly in `data`
// (`damaged` false: more bytes may complete it) or that is not intact
// (`damaged` true: the journal's intact part ends there).
size_t ReplayRecords(const uint8_t* data, size_t size,
                     const std::function<void(VaultRecord&&)>& sink, bool& damaged);

}  // namespace veskaccess
