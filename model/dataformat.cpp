/*
 * Builds the table of input-error layouts and turns one of them, with its numbers, into a thrown
 * exception; nothing is printed here, so the text reaches the user only through whoever catches
 * it.
 */
#include "model/dataformat.h"


namespace model {

input_messages dataformat() {
  using textio::layout;
  // Entries fill the members of input_messages by position, and all have the same type, so a
  // swapped pair still compiles and reports the wrong error. The fifth and ninth texts are
  // identical but serve different members: layer_properties and half_space_properties.
  return {
      layout("/,' ERROR: XYZ-FILE IS MISSING!',/"),
      layout("/,' ERROR: EIGEN-FILE IS MISSING!',/"),
      layout("/,' ERROR: NUMBER OF LAYERS, LOAD OR MEASUREMENT',' POINTS!',/"),
      layout("' ','NO ENOUGH MEMORY -> SHOULD REDUCE PROBLEM SIZE!',/"),
      layout("/,' ERROR: PROPERTIES OF LAYER-',I3,'!',/"),
      layout("/,' MU(',I3,') SHOULD BE <= 0.50!'"),
      layout("/,' SLIP RATE NO. ',I3,' SHOULD BE > 0!',/"),
      layout("/,' SLIP RATE NO. ',I3,' SHOULD BE < 1.0!',/"),
      layout("/,' ERROR: PROPERTIES OF LAYER-',I3,'!',/"),
      layout("/,' MU(',I3,') SHOULD BE <= 0.50',/"),
      layout("/,' ERROR: DATA OF LOAD-',I3,'!',/"),
      layout("/,' ERROR: MEASUREMENT POINT-',I4,'!',/"),
      layout("/,' ERROR: LAYER NUMBER FOR MEASUREMENT POINT-',I5,/"),
      layout("/,' ERROR: LAYER NUMBER OR Z-COORDINATE OF MEASUREMENT',' POINT-',I5,/"),
      layout("/,' SLIP RATE NO. ',I3,' ON THE RIGID BASE SHOULD BE 0 (BONDED OR SMOOTH BASE)!',/"),
  };
}

void input_error(const textio::layout& message, std::initializer_list<textio::value> number,
                 input_fault fault) {
  // The numbers are formatted into text before the throw, so the exception keeps no reference to
  // the caller's temporary list.
  throw input_failure(textio::format_records(message, number), std::move(fault));
}

}  // namespace model
