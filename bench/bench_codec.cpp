// codec-pack-1mib: pack a 1 MiB blob into a message body and unpack it again,
// against the floor of two plain 1 MiB copies. Building the blob and destroying
// the message and target (which wipes them) happen outside the timed part.
#include "bench_common.h"
#include "core/vesk_message.h"
#include "policy/library_startup.h"

#include <cstring>
#include <memory>

int main() {
    policy::StartLibrary();
    constexpr int32_t kSize = 1 << 20;
    constexpr int kRuns = 200;
    CVESKBinaryData source;
    source.Allocate(kSize);
    for (int32_t i = 0; i < kSize; ++i) source.GetData()[i] = static_cast<uint8_t>(i * 31);

    std::vector<uint8_t> a(kSize), b(kSize);
    std::vector<double> ours, floor;
    for (int run = 0; run < kRuns + 5; ++run) {
        auto message = std::make_unique<VESKMsgPrimitives>(1018);
        auto target = std::make_unique<CVESKBinaryData>();
        const vesk::PrimitiveEntry out[] = {vesk::Prim(vesk::PRIM_BINARY, &source),
                                            vesk::PrimEnd()};
        const vesk::PrimitiveEntry in[] = {vesk::Prim(vesk::PRIM_BINARY, target.get()),
                                           vesk::PrimEnd()};
        auto runOurs = [&] {
            const auto start = bench::Clock::now();
            message->PackPrimitives(out);
            message->Body().SetPosition(0);
            message->UnpackPrimitives(in);
            return bench::MicrosSince(start);
        };
        auto runFloor = [&] {
            const auto start = bench::Clock::now();
            std::memcpy(a.data(), source.GetData(), kSize);
            std::memcpy(b.data(), a.data(), kSize);
            return bench::MicrosSince(start);
        };
        const auto t = bench::TimeAlternating(run, runOurs, runFloor);
        if (target->GetLength() != kSize ||
            std::memcmp(target->GetData(), source.GetData(), kSize) != 0 ||
            std::memcmp(b.data(), source.GetData(), kSize) != 0) {
            std::printf("bench codec-pack-1mib: round trip lost bytes\n");
            return 1;
        }
        if (run >= 5) {  // the first runs warm the heap and caches
            ours.push_back(t.ours);
            floor.push_back(t.floor);
        }
    }
    bench::Report("codec-pack-1mib", ours, floor, 2.0);
    return 0;
}
