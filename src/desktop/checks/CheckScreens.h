#pragma once

class QWidget;

namespace veyla::desktop {

class CheckServices;
class Client;

// The check screen with its hand-overs: the permissions tutorial in its place when a
// permission is missing, and the client's dashboard at the end.
namespace CheckScreens {
QWidget* make(Client& client, CheckServices& services);
} // namespace CheckScreens

} // namespace veyla::desktop
