/*
 * Makes the single manager on first use and never deletes it.
 */
#include "app/voippushmanager.h"

VoIPPushManager& VoIPPushManager::shared() {
    static VoIPPushManager* manager = new VoIPPushManager;
    return *manager;
}
