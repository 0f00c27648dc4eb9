/*
 * Answers for a system without a second backend: the device list is empty, opening a stream fails,
 * and the chosen input is returned unchanged.
 */
#include "orvane/loopback.h"

namespace orvane {

std::vector<Device> list_second_loopback()
{
    return {};
}

std::string loopback_route(const Device&)
{
    return {};
}

std::optional<Device> pinned_input(std::optional<Device> device)
{
    return device;  // a device opened stays that device
}

std::string loopback_missing()
{
    return "이 시스템에서는 PC 소리를 녹음할 수 없다.";
}

StatusOr<std::unique_ptr<LoopbackStream>> LoopbackStream::open(const Device&, int)
{
    return Status::fail("이 시스템에는 시스템 소리 장치가 없다");
}

}  // namespace orvane
