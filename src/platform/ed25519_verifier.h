#pragma once

#include <QByteArray>

namespace aurelin::Ed25519Verifier {

// Whether signature (64 bytes) is publicKey's (32 raw bytes) Ed25519 signature of message.
// Keys and signatures of the wrong length are simply not valid.
[[nodiscard]] bool verify(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature);

} // namespace aurelin::Ed25519Verifier
