/*
 * Makes a new document reader and a new tool runner on each call and hands both over through
 * shared pointers.
 */
#include "platform/system_material_readers.h"

#include "platform/process_tool_runner.h"
#include "platform/system_document_text_reader.h"

namespace aurelin {

MaterialReaders systemMaterialReaders()
{
    return MaterialReaders{std::make_shared<SystemDocumentTextReader>(), std::make_shared<ProcessToolRunner>()};
}

} // namespace aurelin
