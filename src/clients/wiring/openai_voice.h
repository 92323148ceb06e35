#pragma once

#include <QString>

#include <vector>

namespace aurelin {

// An OpenAI speech voice with the short note the voice studio shows beside it.
struct OpenAIVoice {
    QString name; // also the id
    QString note;

    [[nodiscard]] const QString& id() const { return name; }

    // Every voice, in the studio's order.
    [[nodiscard]] static const std::vector<OpenAIVoice>& all();

    friend bool operator==(const OpenAIVoice&, const OpenAIVoice&) = default;
};

[[nodiscard]] size_t qHash(const OpenAIVoice& voice, size_t seed = 0);

} // namespace aurelin
