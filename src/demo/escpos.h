// Receipts in the language of receipt printers (ESC/POS), both ways: a text
// made into the bytes a till would send, and the bytes a printer received
// made back into the text it would print.
#pragma once

#include <string>
#include <string_view>

namespace qb::demo {

// A text receipt (UTF-8) as ESC/POS bytes: reset, code page 858, the text in
// that code page (a character that it lacks, and each byte that is not part
// of UTF-8, becomes "?"), line feeds and tabs as they stand and every other
// control character (carriage returns and ESC among them) left out, a line
// feed at the end if the text has none there, three lines of feed and a
// partial cut.
std::string EncodeReceipt(std::string_view text);

// What a printer would print of these bytes, as UTF-8: the ESC/POS commands
// (with their arguments and any image or barcode data) taken out, line feeds
// and tabs kept, carriage returns and other control bytes dropped, and the
// bytes of 128 and up read in the code page that the last ESC t chose (437
// at first and after ESC @; 850, 858 and 1252 are known too, any other shows
// them as "?"). Of a command byte that is not known only it and its
// prefix are dropped; a command that the bytes end inside ends the text.
std::string ReceiptText(std::string_view bytes);

}  // namespace qb::demo
