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

}  // namespace veskaccess
