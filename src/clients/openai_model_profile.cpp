#include "clients/openai_model_profile.h"

#include "base/text.h"

namespace aurelin {

OpenAIModelProfile OpenAIModelProfile::forModel(const QString& model)
{
    const QString id = text::trimmed(model).toLower();
    for (const auto prefix : {u"gpt-5", u"o1", u"o3", u"o4"}) {
        if (id.startsWith(prefix)) {
            return {false, QStringLiteral("minimal")};
        }
    }
    return {true, std::nullopt};
}

} // namespace aurelin
