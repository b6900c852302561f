#pragma once
// The data set of the session dialogue: the fields of people.tsv, their base field types and the
// session template "default" every face's session is made from.
//
// The one-line form of a result, which every driver prints: "ctx=<context size> alt=<focus field>
// undo=<0|1> redo=<0|1> cat=<category> nf=<fields> ns=<suggestions> max=<suggestion total>
// na=<alternatives of the focus field> rule='<rule>' reason='<reason>'", then per field " | st
// <name> q='<query>' s=<status> rec=<records> mode=<mode> best=<best quality> w=<weight>
// sum=<hits of the field's alternatives>", per
// alternative " | a <field> '<text>' q=<quality> hits=<hits> cs=<context status: 3 inside, 2
// undetermined, 1 outside> st=<its status as answered>" and per suggestion " | s <id>
// q=<quality> '<field;field;...>' fq=<field quality,...> info='<record info>' fi='<field
// info;...>'"; "none" for no result, and "rc=<value>" for a command that answers a number.
// Every number is printed as answered, negative ones too; a null text as "<null>", a status,
// alternative or suggestion the result does not hand out as "<missing>" in its place.

namespace conformance {

constexpr int kFields = 5;
inline const char* const kNames[kFields] = {"NAME", "CITY", "BIRTH", "POSTCODE", "STATUS"};
inline const char* const kTypes[kFields] = {
    "advanced|changing|full|original", "advanced|changing|full|original",
    "advanced|changing|full|original", "advanced|changing|full|original",
    "advanced|changing|full|original"};

inline const char* const kTemplate =
    "RUNTIME\t60000\nFIELDS\t{\n"
    "\tNAME\t{\n\t\tBUILD_FIELD\tNAME\n\t}\n"
    "\tCITY\t{\n\t\tBUILD_FIELD\tCITY\n\t}\n"
    "\tBIRTH\t{\n\t\tBUILD_FIELD\tBIRTH\n\t}\n"
    "\tPOSTCODE\t{\n\t\tBUILD_FIELD\tPOSTCODE\n\t}\n"
    "\tSTATUS\t{\n\t\tBUILD_FIELD\tSTATUS\n\t}\n}\n"
    "COMBINATIONS\t{\n\tdefault\t{\n\t\tFIXED_CONFIG\t{\n"
    "\t\t\tLOGIC\t(NAME&CITY&BIRTH&POSTCODE&STATUS)\n"
    "\t\t\tFIELDS\t{\n"
    "\t\t\t\tNAME\t{\n\t\t\t\t\tWEIGHT\t100\n\t\t\t\t}\n"
    "\t\t\t\tCITY\t{\n\t\t\t\t\tWEIGHT\t60\n\t\t\t\t}\n"
    "\t\t\t\tBIRTH\t{\n\t\t\t\t\tWEIGHT\t80\n\t\t\t\t}\n"
    "\t\t\t\tPOSTCODE\t{\n\t\t\t\t\tWEIGHT\t70\n\t\t\t\t}\n"
    "\t\t\t\tSTATUS\t{\n\t\t\t\t\tWEIGHT\t30\n\t\t\t\t}\n"
    "\t\t\t}\n\t\t}\n\t}\n}\n";

}  // namespace conformance
