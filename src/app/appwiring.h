#pragma once

class BreloApp;
class ChatService;

// Connects the long-lived services of a running application: the chat
// engine's notification and sound hooks, the settings document, desktop
// notifications and the shell's session events.
namespace AppWiring {
void connect(BreloApp& app, ChatService& chatService);
// The application is about to exit: a running call ends over the chat socket
// ("call_decline" while it rings here, "call_hangup" otherwise), which then
// closes behind the frame; waits at most `boundMs` for the service to see it.
void endCallBeforeQuit(ChatService& chatService, int boundMs = 1000);
}
