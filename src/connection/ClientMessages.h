#pragma once
// Building the messages the client sends. Each builder returns one
// zero-filled heap message laid out as in MessageLayouts.h, or a null message
// when memory runs out. Texts are cut at a character boundary so that the
// server never sees half a character.

#include <cstdint>
#include <span>

#include <wx/string.h>

#include "Message.h"
#include "MessageCatalogue.h"

// The client's version as sent in its hello: three numbers of one byte.
struct ClientVersion {
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t revision = 0;
    // "6.0.2" -> {6, 0, 2}; missing or non-numeric parts are 0.
    static ClientVersion parse(const wxString& text);
};

// A message that carries nothing but its type and, where it concerns a
// device or port, the address: ClientReady, Ping, UseDevice,
// StopUsingDevice, ServerAdminRequest, ListReverseClients, ListIgnoredDevices,
// GetDeviceBoundTime, ClaimPort, ReleasePort, GetDeviceLastAccess,
// AutoProbeOff/On, GetAvailableGadgets.
Message buildEmpty(MsgType type, uint32_t address = 0);

// ClientHello (0): identity and host name (up to its first "."), each at most
// 63 bytes of UTF-8.
Message buildClientHello(const wxString& identity, const wxString& hostname, ClientVersion version);

// ClientTimeReply (15): seconds since 1970, cut to 32 bits.
Message buildClientTimeReply(uint32_t seconds);

// SetDebugLevel (46): the tag may fill all 32 bytes.
Message buildSetDebugLevel(uint8_t level, const wxString& tag);

// ClearHalt (26) and Unlink (30): the request id names the transfer.
Message buildClearHalt(uint32_t address, uint32_t requestId, uint32_t endpoint);
Message buildUnlink(uint32_t address, uint32_t requestIdToCancel, uint32_t endpoint);

// Device transfers (time-out 3000 ms on control and bulk/interrupt requests).
Message buildCtrlTransfer(uint32_t address, uint32_t requestId, uint32_t flags, std::span<const uint8_t, 8> setup,
                          std::span<const uint8_t> outData);
Message buildBulkIntTransfer(uint32_t address, uint32_t requestId, uint32_t endpoint, uint8_t flags, uint32_t pipe,
                             uint32_t length, std::span<const uint8_t> outData);
// IsoTransfer (36); one descriptor per packet length, OUT data after them.
Message buildIsoTransfer(uint32_t address, uint32_t requestId, uint32_t endpoint, uint8_t flags,
                         std::span<const uint8_t, 8> kernelFields, std::span<const uint32_t> packetLengths,
                         std::span<const uint8_t> outData);
// The same three with room for `outLength` bytes of OUT data, which the
// caller reads straight into transferOutData() (the room is not cleared
// first: the caller overwrites all of it or drops the message); the isochronous packet
// lengths follow with setIsoPacketLength. This spares the driver a copy of
// every OUT transfer.
Message buildCtrlTransferWithRoom(uint32_t address, uint32_t requestId, uint32_t flags,
                                  std::span<const uint8_t, 8> setup, uint32_t outLength);
Message buildBulkIntTransferWithRoom(uint32_t address, uint32_t requestId, uint32_t endpoint, uint8_t flags,
                                     uint32_t pipe, uint32_t length, uint32_t outLength);
Message buildIsoTransferWithRoom(uint32_t address, uint32_t requestId, uint32_t endpoint, uint8_t flags,
                                 std::span<const uint8_t, 8> kernelFields, uint32_t packetCount, uint32_t outLength);
// The OUT data area of a transfer request built above; empty for other types.
std::span<uint8_t> transferOutData(Message& m);
void setIsoPacketLength(Message& m, uint32_t index, uint32_t length);

// InternalCtrlTransfer (59): the context selects the completion.
Message buildInternalCtrlTransfer(uint32_t address, uint64_t context, std::span<const uint8_t, 8> setup,
                                  std::span<const uint8_t> outData);

// RenameServer (40): UTF-8 without a terminating zero.
Message buildRenameServer(const wxString& name);
// SetDeviceNickname (42); an empty serial leaves its field zero.
Message buildSetDeviceNickname(uint16_t idVendor, uint16_t idProduct, uint32_t address, const wxString& nickname,
                               const wxString& serial);
// CustomEvent (47), RemoveIgnoredDevice (80): UTF-8 with a terminating zero.
Message buildTextWithZero(MsgType type, const wxString& text, uint32_t address = 0);
// AddReverseClient (62), RemoveReverseClient (63): "host:port" with a zero.
Message buildReverseClient(MsgType type, const wxString& host, int port);
// PortPower (48).
Message buildPortPower(uint32_t address, bool on);
// Opaque encrypted requests: AdminRemoteExec (56), AdminSetPassword (69).
Message buildOpaque(MsgType type, std::span<const uint8_t> bytes, uint32_t address = 0);
// IgnoreDevice (61): by serial when one is given, else by vendor and product.
Message buildIgnoreDevice(uint16_t idVendor, uint16_t idProduct, bool bySerial, const wxString& serial);
// DevicePassword (66): the 32 hex digits of the digest, then the user name.
Message buildDevicePassword(uint32_t address, const wxString& digestHex, const wxString& user);
// ToggleZelvio (75).
Message buildToggleZelvio(bool on);
// SendToGadget (91): hand the device to another client's connection.
Message buildSendToGadget(uint32_t address, uint16_t targetConnectionId);
