/*
 * Holds a fixed table of help texts for three help-button control ids, with one German and one
 * English string per entry, and looks one up by control id. HelpText scans the table linearly and
 * returns pointers to string literals with static storage, so callers may keep them.
 */
#include "ui/help_texts.h"

#include "res/resource_ids.h"

namespace veltora {

namespace {

// Both text pointers of every entry point at static literals; neither is null.
struct HelpEntry {
  int controlId;
  const char16_t* german;
  const char16_t* english;
};

// The English texts are kept as they have always been shown, trailing blanks
// and the missing blank after "automatically." included.
constexpr HelpEntry kHelpTexts[] = {
    {IDC_HELP_PORT,
     u"Auswahl der seriellen Schnittstelle, an der die USV angeschlossen ist",
     u"Select the com port to which the UPS is connected"},
    {IDC_HELP_TIME,
     u"Hier kann angegeben werden, nach wieviel Minuten und Sekunden der Rechner "
     u"heruntergefahren werden soll wenn die USV in den Pufferbetrieb wechselt. Sobald die USV "
     u"in den Pufferbetrieb gewechselt ist, erscheint ein Windows Systemmenu, das \u00fcber die "
     u"verbleibende Zeit bis zum Herunterfahren informiert.",
     u"If the UPS changes into buffer mode, a waiting time can be set before the computer shuts "
     u"down automatically.As soon as the UPS changes into buffer mode a Windows system window "
     u"will inform you that the computer will be shutting down and show the amount of time "
     u"left "},
    {IDC_HELP_STOP,
     u"Wenn diese Option ausgew\u00e4hlt ist, wird das Herunterfahren abgebrochen, falls die USV "
     u"aus dem Pufferbetrieb wieder in den Normalbetrieb wechselt.",
     u"If this box is checked the computer will interrupt the shutdown sequence if the UPS "
     u"changes back to normal mode "},
};

}  // namespace

// Only language 1 selects English; any other value, such as 0 or -1, gets German. An id missing
// from the table returns null, which callers must handle.
const char16_t* HelpText(int controlId, std::int32_t language) {
  for (const auto& entry : kHelpTexts) {
    if (entry.controlId == controlId) return language == 1 ? entry.english : entry.german;
  }
  return nullptr;
}

}  // namespace veltora
