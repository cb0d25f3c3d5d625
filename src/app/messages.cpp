/*
 * Turns catalogue ids into a message box request; the catalogue form loads its text and passes it
 * to the text form, which loads the caption.
 */
#include "app/messages.h"

namespace llf {

void ShowTextMessage(Context& ctx, Language language, const std::string& text, int captionId,
                     Icon icon, bool owned) {
  ctx.platform.ui().ShowMessage(
      MessageBoxRequest{text, LoadMessage(language, captionId), icon, owned});
}

void ShowCatalogueMessage(Context& ctx, Language language, int textId, int captionId,
                          Icon icon, bool owned) {
  ShowTextMessage(ctx, language, LoadMessage(language, textId), captionId, icon, owned);
}

}  // namespace llf
