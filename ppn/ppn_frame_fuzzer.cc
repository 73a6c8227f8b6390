// Feeds arbitrary bytes to the peer-to-peer frame reader as a stream of
// frames, as a TCP link buffers them: every complete frame's header is read,
// its body deciphered when the first input byte asks for a method, and the
// plain body read as the record its command names. A body that reads must
// write back to bytes that read to the same bytes.
//
// Input: byte 0 picks the cipher (0 none, 1 RC4, 2 AES-128 with a fixed
// test key), the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/encrypt/encrypt.h"
#include "ppn/ppn_frame.h"
#include "ppn/ppn_packets.h"

namespace {

std::string Bytes(const qbase::Marshallable& record) {
  qbase::PackBuffer buffer;
  qbase::Pack pk(buffer);
  record.marshal(pk);
  return std::string(pk.data(), pk.size());
}

template <typename Record>
void ReadBack(const std::string& body, Record record = Record()) {
  try {
    qbase::Unpack(body.data(), body.size()).pop(record);
  } catch (const qbase::NException&) {
    return;
  }
  const std::string once = Bytes(record);
  Record again = record;
  qbase::Unpack(once.data(), once.size()).pop(again);
  if (Bytes(again) != once) abort();
}

void ReadBody(uint16_t command, const std::string& body) {
  using namespace ppn;
  switch (command) {
    case kCmdRegister: return ReadBack<Register>(body);
    case kCmdRegisterAck: return ReadBack<RegisterAck>(body);
    case kCmdGetProperties:
    case kCmdSetProperties: return ReadBack<GetProperties>(body, GetProperties(false));
    case kCmdGetPropertiesAck:
    case kCmdSetPropertiesAck: return ReadBack<GetProperties>(body, GetProperties(true));
    case kCmdGetHostAddr: return ReadBack<GetHostAddress>(body);
    case kCmdGetHostAddrAck: return ReadBack<GetHostAddressAck>(body);
    case kCmdUdpDetect:
    case kCmdUdpDetectAck: return ReadBack<UDPDetect>(body);
    case kCmdUdpPunch: return ReadBack<UDPPunch>(body);
    case kCmdGateKeepalive:
    case kCmdHostKeepalive:
    case kCmdPeerKeepalive: return ReadBack<KeepAlive>(body);
    case kCmdGateKeepaliveAck:
    case kCmdHostKeepaliveAck:
    case kCmdPeerKeepaliveAck: return ReadBack<KeepAliveAck>(body);
    case kCmdHandshake: return ReadBack<HandShake>(body);
    case kCmdHandshakeAck: return ReadBack<HandShakeAck>(body);
    case kCmdFinish: return ReadBack<Finish>(body);
    case kCmdUlpExtendMessage: return ReadBack<ULPExtendMessage>(body);
    case kCmdFileData:
    case kCmdUdpFileData: {
      FileData data;
      try {
        qbase::Unpack(body.data(), body.size()).pop(data);
      } catch (const qbase::NException&) {
        return;
      }
      // The data points into the body it was read from.
      if (data.size > 0 && (data.data < body.data() || data.data + data.size > body.data() + body.size())) abort();
      return;
    }
    case kCmdFileDataAck: return ReadBack<FileDataAck>(body);
    case kCmdUdpFileDataAck: return ReadBack<FileUDPDataAck>(body);
    default:
      try {
        PeekLeadingVarstr(body.data(), body.size());
      } catch (const qbase::NException&) {
      }
      return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const int kMethods[] = {qbase::ENCRYPT_NONE, qbase::ENCRYPT_RC4, qbase::ENCRYPT_AES128_ECB};
  const int method = kMethods[data[0] % 3];
  const std::string key = "0123456789abcdef";
  static qbase::Encrypt_Impl* cipher = new qbase::Encrypt_Impl;
  const char* at = reinterpret_cast<const char*>(data + 1);
  size_t left = size - 1;
  while (left > 0) {
    uint32_t length = 0;
    if (!ppn::PeekPacketLength(at, left, &length)) return 0;
    size_t frame = left;
    ppn::Header header;
    size_t body_length = 0;
    const char* body = ppn::ParsePacket(at, &frame, &header, &body_length);
    if (!body) return 0;
    if (frame < header.size() || frame > left || body + body_length != at + frame) abort();
    std::string plain;
    if (method == qbase::ENCRYPT_NONE) {
      plain.assign(body, body_length);
    } else if (!ppn::DecryptBody(&plain, cipher, method, key, body, body_length, header.crc)) {
      plain.clear();
    }
    ReadBody(header.command, plain);
    at += frame;
    left -= frame;
  }
  return 0;
}
