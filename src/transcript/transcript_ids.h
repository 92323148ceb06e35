/*
 * Gives sentences and utterances separate id types around a UUID, so that the compiler rejects one
 * where the other is expected. Both send their JSON through the same two internal functions and so
 * share one format. Equality, order and both forms of hash rest on raw alone, so equal ids hash
 * equally in Qt and standard containers.
 */
#pragma once

#include "base/uuid_text.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QUuid>

#include <functional>

namespace aurelin {

namespace internal {
QJsonObject rawIdToJson(const QUuid& raw);
QUuid rawIdFromJson(const QJsonValue& value); // throws JsonError
} // namespace internal

// Identifier of a sentence; compared and hashed by `raw`. JSON: {"raw": "<UUID>"}.
struct SentenceID {
    QUuid raw;

    // createUuid gives a random UUID, so sorting ids with operator< does not yield their order of
    // creation.
    [[nodiscard]] static SentenceID make() { return {QUuid::createUuid()}; }
    [[nodiscard]] QJsonObject toJson() const { return internal::rawIdToJson(raw); }
    [[nodiscard]] static SentenceID fromJson(const QJsonValue& value) { return {internal::rawIdFromJson(value)}; }

    friend bool operator==(const SentenceID&, const SentenceID&) = default;
    friend bool operator<(const SentenceID& a, const SentenceID& b) { return a.raw < b.raw; }
    friend size_t qHash(const SentenceID& id, size_t seed = 0) { return qHash(id.raw, seed); }
};

// Identifier of an utterance; same shape as SentenceID.
struct UtteranceID {
    QUuid raw;

    [[nodiscard]] static UtteranceID make() { return {QUuid::createUuid()}; }
    [[nodiscard]] QJsonObject toJson() const { return internal::rawIdToJson(raw); }
    [[nodiscard]] static UtteranceID fromJson(const QJsonValue& value) { return {internal::rawIdFromJson(value)}; }

    friend bool operator==(const UtteranceID&, const UtteranceID&) = default;
    friend bool operator<(const UtteranceID& a, const UtteranceID& b) { return a.raw < b.raw; }
    friend size_t qHash(const UtteranceID& id, size_t seed = 0) { return qHash(id.raw, seed); }
};

} // namespace aurelin

// Lets the id be a key in standard hash containers; it calls the friend qHash with its default
// seed of 0.
template <> struct std::hash<aurelin::SentenceID> {
    size_t operator()(const aurelin::SentenceID& id) const noexcept { return qHash(id.raw); }
};
template <> struct std::hash<aurelin::UtteranceID> {
    size_t operator()(const aurelin::UtteranceID& id) const noexcept { return qHash(id.raw); }
};
