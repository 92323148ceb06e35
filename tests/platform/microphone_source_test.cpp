#include "platform/microphone_source.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

PulseSourceInfo source(const char* name, const char* driver = "module-alsa-card.c", const char* master = "", bool monitor = false)
{
    return PulseSourceInfo{QString::fromUtf8(name), QString::fromUtf8(driver), QString::fromUtf8(master), monitor, 2, 48000};
}

TEST(MicrophoneSourceTest, TakesTheEchoCancelledSourceOnlyForTheDefaultMicrophone)
{
    const PulseSourceInfo mic = source("alsa_input.usb-mic");
    const PulseSourceInfo other = source("alsa_input.pci-builtin");
    const PulseSourceInfo pulseFilter = source("alsa_input.usb-mic.echo-cancel", "module-echo-cancel.c", "alsa_input.usb-mic");
    const PulseSourceInfo otherFilter = source("alsa_input.pci-builtin.echo-cancel", "module-echo-cancel.c", "alsa_input.pci-builtin");
    const PulseSourceInfo pipewireFilter = source("echo-cancel-source", "PipeWire");
    const PulseSourceInfo monitor = source("echo-cancel-sink.monitor", "PipeWire", "", true);

    struct Case {
        const char* name;
        QString defaultName;
        std::vector<PulseSourceInfo> sources;
        bool voiceProcessing;
        std::optional<QString> chosen;
        bool processed;
    };
    const Case cases[] = {
        {"no echo cancellation offered", mic.name, {mic, other}, true, mic.name, false},
        {"filter over the default", mic.name, {mic, other, pulseFilter}, true, pulseFilter.name, true},
        {"filter over another microphone", mic.name, {mic, other, otherFilter}, true, mic.name, false},
        {"default is the filter", pipewireFilter.name, {mic, pipewireFilter}, true, pipewireFilter.name, true},
        {"filter without a master is not guessed", mic.name, {mic, pipewireFilter}, true, mic.name, false},
        {"a monitor is never a filter", monitor.name, {monitor}, true, monitor.name, false},
        {"without voice processing", mic.name, {mic, pulseFilter}, false, mic.name, false},
        {"no default source", QString(), {mic}, true, std::nullopt, false},
        {"default source missing from the list", QStringLiteral("gone"), {mic}, true, std::nullopt, false},
    };
    for (const Case& c : cases) {
        const MicrophoneSource choice = MicrophoneSource::choose(c.defaultName, c.sources, c.voiceProcessing);
        EXPECT_EQ(choice.source ? std::optional(choice.source->name) : std::nullopt, c.chosen) << c.name;
        EXPECT_EQ(choice.voiceProcessing, c.processed) << c.name;
        // The log line says why only when voice processing was wanted, not found, and a source exists.
        EXPECT_EQ(choice.voiceProcessingUnavailable.isEmpty(), c.processed || !c.voiceProcessing || !c.chosen) << c.name;
    }
}

} // namespace
