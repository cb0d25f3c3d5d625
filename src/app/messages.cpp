#include "app/messages.h"

namespace llf {

void ShowTextMessage(Context& ctx, Language language, int textId, const std::string& text,
                     int captionId, Icon icon, bool owned, const std::string& report) {
  const std::string caption = LoadMessage(language, captionId);
  if (ctx.observer != nullptr) ctx.observer->OnMessage(textId, caption, text);
  ctx.platform.ui().ShowMessage(MessageBoxRequest{text, caption, icon, owned, report});
}

void ShowCatalogueMessage(Context& ctx, Language language, int textId, int captionId, Icon icon,
                          bool owned) {
  ShowTextMessage(ctx, language, textId, LoadMessage(language, textId), captionId, icon, owned);
}

}  // namespace llf
