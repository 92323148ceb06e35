#include "platform/tool_environment.h"

#include <QString>

namespace aurelin {

bool isApiKeyVariable(QStringView name)
{
    QString squeezed = name.toString().toUpper();
    squeezed.remove(u'_').remove(u'-');
    return squeezed.contains(u"APIKEY");
}

QProcessEnvironment toolEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys()) {
        if (isApiKeyVariable(name)) {
            environment.remove(name);
        }
    }
    return environment;
}

} // namespace aurelin
