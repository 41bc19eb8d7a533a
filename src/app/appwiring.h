#pragma once

class BreloApp;
class ChatService;

// Connects the long-lived services of a running application: the chat
// engine's notification and sound hooks, the settings document, desktop
// notifications and the shell's session events.
namespace AppWiring {
void connect(BreloApp& app, ChatService& chatService);
}
