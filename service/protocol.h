// The wire protocol between the queue manager and its client programs:
// request codes, control-word fields, status bits and sizes. Shared by the
// service and the client library; everything on the wire is little-endian.
#pragma once

#include <cstdint>

namespace protocol {

constexpr uint16_t kDefaultPort = 3830;        // TCP, 127.0.0.1 only
constexpr const char* kPortEnvironment = "RM61_PORT";

constexpr int kFrameRateHz = 64000;            // frames per second, both channels

// Request codes: a little-endian int32 at the start of every request.
enum RequestCode : int32_t {
  kGetStatus = 1,    // reply int32: 1 module connected and initialised, else 0
  kSetGain = 2,      // int32 value; no reply
  kGetGain = 3,      // reply int32: control word & kGainMask
  kSetInput = 4,     // int32 value; no reply
  kGetInput = 5,     // reply int32: control word & kInputMask
  kSetChannels = 6,  // int32 channel-1 flag, int32 channel-2 flag; no reply
  kGetVersion = 7,   // reply int32 L, then L bytes of text ending in NUL
  kGetSamples = 8,   // int32 count; sample reply
  kGetPage = 11,     // int32 page; reply 32 bytes
  kSetPage = 12,     // int32 page, 32 bytes; no reply
};

// Module control word, shared by all connections.
constexpr uint16_t kControlWordAtStart = 0x9BA8;
constexpr uint16_t kGainMask = 0x0660;
constexpr uint16_t kGainKeepMask = 0xF99F;    // Set Gain keeps these bits
constexpr uint16_t kInputMask = 0x0994;
constexpr uint16_t kInputKeepMask = 0xF66B;   // Set Input keeps these bits

// Gain steps of each channel's gain field.
constexpr uint16_t kGain1Minus20Db = 0x0000;
constexpr uint16_t kGain1ZeroDb = 0x0020;
constexpr uint16_t kGain1Plus20Db = 0x0060;
constexpr uint16_t kGain2Minus20Db = 0x0000;
constexpr uint16_t kGain2ZeroDb = 0x0200;
constexpr uint16_t kGain2Plus20Db = 0x0600;

// Input field values the programs use.
constexpr uint16_t kInput0980 = 0x0980;  // the value at start
constexpr uint16_t kInput0984 = 0x0984;
constexpr uint16_t kInput0990 = 0x0990;
constexpr uint16_t kInput0880 = 0x0880;
constexpr uint16_t kInput0890 = 0x0890;

// Status word at the end of every Get Samples reply.
constexpr uint16_t kStatusModuleConnected = 0x0010;
constexpr uint16_t kStatusInputChanged = 0x0020;
constexpr uint16_t kStatusReinitialised = 0x0040;
constexpr uint16_t kStatusGainChanged = 0x0080;
constexpr uint16_t kStatusFramesDropped = 0x0100;
constexpr uint16_t kStatusBufferWrap = 0x0200;
constexpr uint16_t kStatusModuleBits = 0xF800;   // the module's own bits 11-15
constexpr uint16_t kStatusOverloadMask = 0xE000;  // input overload

// Sample replies.
constexpr int32_t kMaxSamplesPerRequest = 98304;  // backlog that moves a client forward
constexpr int32_t kValuesPerBlock = 200;          // float32 values per sample block

// Module pages.
constexpr int kPageBytes = 32;
constexpr int32_t kFirstUserPage = 101;
constexpr int32_t kLastUserPage = 119;

// Get Version text when no module is connected.
constexpr const char* kNoModuleText = "No input module connected";

}  // namespace protocol
