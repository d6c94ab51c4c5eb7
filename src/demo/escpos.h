// Receipts in the language of receipt printers (ESC/POS), both ways: a text
// made into the bytes a till would send, and the bytes a printer received
// made back into the text it would print.
#pragma once

#include <string>
#include <string_view>

namespace qb::demo {

// A text receipt (UTF-8) as ESC/POS bytes: reset, code page 858, the text in
// that code page (a character that it lacks becomes "?"), line feeds as they
// stand, three lines of feed and a partial cut.
std::string EncodeReceipt(std::string_view text);

// What a printer would print of these bytes, as UTF-8: the ESC/POS commands
// (with their arguments and any image or barcode data) taken out, line feeds
// kept, carriage returns and other control bytes dropped, and the bytes of
// 128 and up read in the code page that the last ESC t chose (437 until one
// does; 850, 858 and 1252 are known too, any other shows them as "?").
std::string ReceiptText(std::string_view bytes);

}  // namespace qb::demo
