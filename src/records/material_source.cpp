/*
 * Writes a source as an object with one key named after its case and reads it back through the
 * factory functions. The one stored string travels as "path" or "url" depending on the case, and
 * two sources with the same string still differ when their cases do.
 */
#include "records/material_source.h"

#include "base/json.h"
#include "base/text.h"

namespace aurelin {

QJsonObject MaterialSource::toJson() const
{
    switch (case_) {
    case Case::manual: return json::oneKey(QStringLiteral("manual"));
    case Case::file: return json::oneKey(QStringLiteral("file"), QJsonObject{{QStringLiteral("path"), value_}});
    case Case::lark: return json::oneKey(QStringLiteral("lark"), QJsonObject{{QStringLiteral("url"), value_}});
    }
    return {};
}

MaterialSource MaterialSource::fromJson(const QJsonValue& value)
{
    const json::OneKeyCase read = json::readOneKey(value, {u"manual", u"file", u"lark"});
    if (read.name == u"file") {
        return file(json::requiredString(read.values, u"path"));
    }
    if (read.name == u"lark") {
        return lark(json::requiredString(read.values, u"url"));
    }
    // Of the three names offered above only manual is left; whatever its object holds is ignored.
    return manual();
}

bool operator==(const MaterialSource& a, const MaterialSource& b)
{
    return a.case_ == b.case_ && text::canonicallyEqual(a.value_, b.value_);
}

} // namespace aurelin
