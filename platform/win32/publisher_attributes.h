// The two attributes of our own the receiver sets on the virtual camera
// before starting it, and which the camera's source finds among its
// activation object's attributes: the session and the user whose pictures
// the source shows (the route is written down in object_security.h). Shared
// by the receiver (virtual_camera_api.cpp) and the Media Foundation camera.
#pragma once

#include <guiddef.h>

namespace quillonex::platform::win32 {

// {9B2CF920-71BD-4966-805E-4CC83B5DEAB2}, UINT32: the logon session of the
// receiver that published the camera.
inline constexpr GUID kPublisherSessionAttribute = {
    0x9B2CF920, 0x71BD, 0x4966, {0x80, 0x5E, 0x4C, 0xC8, 0x3B, 0x5D, 0xEA, 0xB2}};
// {E385B143-1091-45B3-9159-868484F446D4}, string: that receiver's user SID
// ("S-1-5-21-…").
inline constexpr GUID kPublisherUserAttribute = {
    0xE385B143, 0x1091, 0x45B3, {0x91, 0x59, 0x86, 0x84, 0x84, 0xF4, 0x46, 0xD4}};

}  // namespace quillonex::platform::win32
