#pragma once

#include <QProcessEnvironment>
#include <QStringView>

namespace aurelin {

// The environment outside tools get: the application's own without any variable that may hold
// an API key, so that the user's keys never reach another program.
[[nodiscard]] QProcessEnvironment toolEnvironment();

// A variable name that speaks of an API key ("OPENAI_API_KEY", "ZorApiKey", ...), in any case.
[[nodiscard]] bool isApiKeyVariable(QStringView name);

} // namespace aurelin
