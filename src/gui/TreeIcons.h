#pragma once
// The tree's image list: 25 vector icons compiled into the program. The index
// of an icon is the number the tree builder, the hooks and SetItemImage use.

#include <wx/bmpbndl.h>
#include <wx/vector.h>

namespace treeicon {
enum Index : int {
    BulletRed = 0,
    BulletOrange = 1,
    BulletGreen = 2,
    LockYellow = 3,
    Star = 4,
    Webcam = 5,
    Iphone = 6,
    MassStorage = 7,
    Printer = 8,
    Bluetooth = 9,
    Keyboard = 10,
    Mouse = 11,
    Connect = 12,
    Audio = 13,
    MonitorLink = 14,
    Smartcard = 15,
    Serial = 16,
    Wheel = 17,
    Ilok = 18,
    KvmDisplay = 19,
    KvmKeyMouse = 20,
    KvmAtx = 21,
    KvmAtxRed = 22,
    KvmAtxGreen = 23,
    Hub = 24,
    Count = 25
};
}  // namespace treeicon

// The file of each index, in index order.
extern const char* const kTreeIconFiles[treeicon::Count];

// The icons in index order, each 14 x 14 by default and sharp at any scale.
wxVector<wxBitmapBundle> buildTreeImages();
