// The date functions of update steps (category "Datum a čas").
#include <cmath>

#include "rtl/datetime.h"
#include "schema_upgrade/script_bindings.h"

namespace {

// Gives update-step scripts functions that split, shift, convert and format date-time values.
// RegisterDateFunctions declares them to the engine with CallMethod as their shared handler; on a
// call, CallMethod picks the branch by name, reads the arguments by position and stores the
// outcome in Result. Month and year steps share IncMonth, and WithTimeOf puts the time of day back
// once a date has been rebuilt.
const char16_t* const kCategory = u"Datum a čas";

TDateTime DateOf(TDateTime value) { return std::trunc(value); }
TDateTime TimeOf(TDateTime value) { return value - std::trunc(value); }

// The date with the time of day of `time` (before 1899-12-30 the fraction counts down).
TDateTime WithTimeOf(TDateTime date, TDateTime time) {
  // TimeOf is negative before day 0, so only the size of the fraction is kept and its sign follows
  // the new date: -1.25 (1899-12-29 06:00) moved on by a month becomes 30 + 0.25.
  const double fraction = std::fabs(TimeOf(time));
  return date >= 0 ? date + fraction : date - fraction;
}

// Calendar months later, the day clipped to the last day of the resulting month.
TDateTime IncMonth(TDateTime value, int months) {
  int year = 0, month = 0, day = 0;
  DecodeDate(value, year, month, day);
  // Counting months from zero lets division and remainder carry over year ends: 2023-01-31 plus 1
  // gives 24277, hence year 2023, month 2, and day 31 is cut to 28.
  const int total = year * 12 + (month - 1) + months;
  year = total / 12;
  month = total % 12 + 1;
  day = std::min(day, DaysInAMonth(year, month));
  return WithTimeOf(EncodeDate(year, month, day), value);
}

TDateTime RecodeDay(TDateTime value, int day) {
  int year = 0, month = 0, oldDay = 0;
  DecodeDate(value, year, month, oldDay);
  return WithTimeOf(EncodeDate(year, month, day), value);
}

// Word arguments.
int WordArg(const TfsCall& c, size_t i) { return static_cast<uint16_t>(c.Args[i].AsInteger()); }

void CallMethod(TfsCall& c) {
  if (c.Instance) return;
  // The comparison is exact and in upper case, so a new function needs such a branch here besides
  // its declaration below; an unmatched name leaves Result untouched.
  const String& n = c.Name;
  if (n == u"DATEOF")
    c.Result = Variant::FromDateTime(DateOf(c.Args[0].AsDateTime()));
  else if (n == u"TIMEOF")
    c.Result = Variant::FromDateTime(TimeOf(c.Args[0].AsDateTime()));
  else if (n == u"INCDAY")
    c.Result = Variant::FromDateTime(c.Args[0].AsDateTime() + WordArg(c, 1));
  else if (n == u"INCMONTH")
    c.Result = Variant::FromDateTime(IncMonth(c.Args[0].AsDateTime(), WordArg(c, 1)));
  else if (n == u"INCYEAR")
    c.Result = Variant::FromDateTime(IncMonth(c.Args[0].AsDateTime(), WordArg(c, 1) * 12));
  else if (n == u"RECODEDAY")
    c.Result = Variant::FromDateTime(RecodeDay(c.Args[0].AsDateTime(), WordArg(c, 1)));
  else if (n == u"VARFROMDATETIME")
    c.Result = Variant::FromDateTime(c.Args[0].AsDateTime());
  else if (n == u"VARFORMATDATETIME")
    c.Result = c.Args[1].IsNull() ? String() : FormatDateTime(VarToStr(c.Args[0]), c.Args[1].AsDateTime());
}

}  // namespace

void RegisterDateFunctions(TfsScript& library) {
  for (const char16_t* declaration : {
           u"function DateOf(const AValue: TDateTime): TDateTime",
           u"function TimeOf(const AValue: TDateTime): TDateTime",
           u"function IncDay(const AValue: TDateTime; const ANumberOfDays: Word): TDateTime",
           u"function IncMonth(const AValue: TDateTime; const ANumberOfMonths: Word): TDateTime",
           u"function IncYear(const AValue: TDateTime; const ANumberOfYears: Word): TDateTime",
           u"function RecodeDay(const AValue: TDateTime; const ADay: Word): TDateTime",
           u"function VarFromDateTime(const DateTime: TDateTime): Variant",
           u"function VarFormatDateTime(Format: string; vDate: Variant): string",
       })
    library.AddMethod(declaration, CallMethod, kCategory);
}
