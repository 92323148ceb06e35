/*
 * Forwards the calls on imported files and notes to materials_, which must be set before any of
 * them. Values that an asynchronous call needs are taken by value and moved or copied on, so its
 * task does not depend on the caller's variables.
 */
#include "session/core/translator_view_model.h"

namespace aurelin {

const MaterialImport& TranslatorViewModel::materialImport() const
{
    return materials_->materialImport();
}

QCoro::Task<TranslatorViewModel::MaterialsImportedFiles> TranslatorViewModel::importMaterialFiles(QStringList paths)
{
    return materials_->importMaterialFiles(std::move(paths));
}

QCoro::Task<QString> TranslatorViewModel::readMaterialFile(QString path) const
{
    return materials_->readFile(std::move(path));
}

MaterialNote TranslatorViewModel::addNote(const QString& title, const QString& text, const MaterialSource& source)
{
    return materials_->addNote(title, text, source);
}

QCoro::Task<> TranslatorViewModel::refreshNote(QUuid id)
{
    return materials_->refreshNote(id);
}

void TranslatorViewModel::deleteNote(const QUuid& id)
{
    materials_->deleteNote(id);
}

void TranslatorViewModel::setNote(const QUuid& id, bool used)
{
    materials_->setNote(id, used);
}

} // namespace aurelin
