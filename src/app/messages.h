#pragma once
// Shows catalogue messages in message boxes.
#include <string>

#include "app/message_catalogue.h"
#include "transport/context.h"

namespace llf {

// Text and caption from the catalogue; error icon with caption 10, information with 11.
void ShowCatalogueMessage(Context& ctx, Language language, int textId, int captionId, Icon icon,
                          bool owned);
// A message box with a text of its own (made from catalogue message `textId`) and a
// catalogue caption; `report`, lines shown before it (a format's drive report).
void ShowTextMessage(Context& ctx, Language language, int textId, const std::string& text,
                     int captionId, Icon icon, bool owned, const std::string& report = {});

}  // namespace llf
