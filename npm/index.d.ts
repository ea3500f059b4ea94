// Types of quorvel-hwid: the objects are those "hwid check|compare|explain
// --json" prints (schema 1). New keys may appear without a new schema.
// The component keys and the numbers are the rules module's own, stamped in
// when the package is built.

export type ComponentKey = @COMPONENT_KEYS@;
export type ComponentStatus = 'distinguishing' | 'placeholder' | 'not-reported' | 'common';

interface ComponentBase {
    key: ComponentKey;
    /** For people: what the field holds, as the library names the component. */
    name: string;
    status: ComponentStatus;
    /** The value the field is the digest of; only for status "placeholder". */
    placeholder?: string;
    /** On how many licences the value was seen; only for status "common". */
    licences?: number;
}

export type CheckResult =
    | { schema: 1; valid: true }
    | { schema: 1; valid: false; error: string };

export interface ComparedComponent extends ComponentBase {
    stored: string;
    reported: string;
    same: boolean;
    counted: boolean;
}

export interface CompareResult {
    schema: 1;
    /** The @COMPONENT_COUNT@ components in identifier order. */
    components: ComparedComponent[];
    /** How many of the stored identifier's components count. */
    counted: number;
    /** How many of those agree. */
    matching: number;
    minMatching: number;
    /** minMatching, capped at counted. */
    required: number;
    countPlaceholders: boolean;
    identical: boolean;
    /** The stored identifier has nothing but the processor name to tell machines apart. */
    cannotTellApart: boolean;
    match: boolean;
}

export interface ExplainedComponent extends ComponentBase {
    field: string;
}

export interface ExplainResult {
    schema: 1;
    components: ExplainedComponent[];
    distinguishing: number;
}

export interface CompareOptions {
    /** @MIN_MATCHING_LEAST@ to @MIN_MATCHING_MOST@, default @MIN_MATCHING_DEFAULT@: how many distinguishing components must agree. */
    minMatching?: number;
    /** Count all @COMPONENT_COUNT@ components plainly, placeholders included. Default false. */
    countPlaceholders?: boolean;
    /** Values that count no more than placeholders, as the common values' query returns them. */
    common?: CommonValue[];
}

/** A component value stored for many licences (sql/.../common.sql). */
export interface CommonValue {
    /** Any component's key but the processor's. */
    component: Exclude<ComponentKey, 'processor'>;
    /** Its 20 digits. */
    field: string;
    licences: number;
}

export interface ExplainOptions {
    common?: CommonValue[];
}

/** The code of every error the package throws, by kind. */
export type HwidErrorCode =
    /** A malformed identifier (HwidFormatError). */
    | 'ERR_HWID_MALFORMED'
    /** minMatching is not a whole number from @MIN_MATCHING_LEAST@ to @MIN_MATCHING_MOST@ (RangeError). */
    | 'ERR_HWID_OUT_OF_RANGE'
    /** An argument or option of the wrong type (TypeError). */
    | 'ERR_HWID_INVALID_TYPE'
    /** The module failed inside (a trap, a stack overflow); the next call gets a new instance. */
    | 'ERR_HWID_MODULE_FAULT'
    /** The module cannot be compiled or run here (a page's CSP, a runtime's refusal). */
    | 'ERR_HWID_MODULE_UNAVAILABLE'
    /** A common value that is none: an unknown component, the processor, a field not 20 digits, a count below 1 (RangeError). */
    | 'ERR_HWID_COMMON_VALUES';

/** An error the package throws: Error, TypeError or RangeError, with its code. */
export interface HwidError extends Error {
    code: HwidErrorCode;
}

export type HwidFormatErrorKind = 'wrong-length' | 'wrong-tag' | 'missing-separator' | 'non-digit';

/** The Error thrown for a malformed identifier. */
export class HwidFormatError extends Error {
    private constructor();
    readonly name: 'HwidFormatError';
    readonly code: 'ERR_HWID_MALFORMED';
    /** Which identifier, by the hwid tool's name: "ID" (explain), "STORED" or "REPORTED" (compare). */
    readonly argument: 'ID' | 'STORED' | 'REPORTED';
    /** What is wrong with it; the message is written from these fields. */
    readonly kind: HwidFormatErrorKind;
    /** The offset of its first offending byte, in UTF-8. */
    readonly offset: number;
    /** The character at offset, or null where the identifier ends there. */
    readonly character: string | null;
    /** The field the offset is in or the separator before (from 1); 0 for the tag and a wrong length. */
    readonly field: number;
    /** Its length in UTF-8, as the message gives it. */
    readonly byteLength: number;
}

/** Whether id is well-formed; a malformed one gives valid: false and the reason. */
export function check(id: string): CheckResult;

/**
 * Whether reported comes from the machine that stored was taken from.
 * Throws a HwidFormatError for a malformed identifier, a RangeError for a
 * minMatching outside @MIN_MATCHING_LEAST@ to @MIN_MATCHING_MOST@, a TypeError for a value of the wrong type;
 * each has its code (HwidErrorCode).
 */
export function compare(stored: string, reported: string, options?: CompareOptions): CompareResult;

/** What each field of id says about the machine. Throws as compare does. */
export function explain(id: string, options?: ExplainOptions): ExplainResult;

/** A row of hwid_component (sql/.../layout.sql). */
export interface StoredRow {
    licence: unknown;
    component: Exclude<ComponentKey, 'processor'>;
    field: string;
}

/** The rows to store for a licence's identifier; throws a HwidFormatError for a malformed one. */
export function storedRows<L>(licence: L, hwid: string): Array<StoredRow & { licence: L }>;

/** The candidate query's eleven parameters, in its order: the identifier, then five (component, field) pairs or nulls. */
export function candidateParameters(reported: string, options?: ExplainOptions): Array<string | null>;

export interface LookupMatch {
    licence: unknown;
    counted: number;
    matching: number;
    required: number;
    identical: boolean;
}

/** A stored identifier that is malformed, left out of the answer. */
export interface SkippedLicence {
    licence: unknown;
    message: string;
}

export interface LookupResult {
    /** Most agreeing counted components first, then by licence. */
    matches: LookupMatch[];
    /** More than one licence matches: they may share one machine. */
    moreThanOne: boolean;
    skipped: SkippedLicence[];
}

/** The matches among the candidate query's rows. */
export function decideLookup(reported: string, rows: Array<{ licence: unknown; hwid: string }>,
    options?: { minMatching?: number; common?: CommonValue[] }): LookupResult;

export interface CloneGroup {
    licences: string[];
    /** The components on which every identifier of the group agrees. */
    shared: ComponentKey[];
    identical: boolean;
}

/** The groups of licences that share a machine, from the clones query's rows. */
export function decideClones(rows: Array<{ licence_a: unknown; hwid_a: string; licence_b: unknown; hwid_b: string }>,
    options?: { minMatching?: number; common?: CommonValue[] }): { groups: CloneGroup[]; skipped: SkippedLicence[] };

/**
 * Compiles and instantiates the module asynchronously; calls made after it
 * is fulfilled do no compiling. Optional: the first call otherwise compiles
 * synchronously. Rejects with an ERR_HWID_MODULE_UNAVAILABLE error where
 * the module cannot be loaded.
 */
export function ready(): Promise<void>;

/**
 * The codes of the errors generateHwid() and generateHwidSync() fail with:
 * no identifier could be had on this call (HwidUnavailableError), or this
 * platform has no addon (Windows only: x64, ia32 and arm64).
 */
export type HwidNativeErrorCode = 'ERR_HWID_UNAVAILABLE' | 'ERR_HWID_UNSUPPORTED_PLATFORM';

/** The Error that generateHwid() and generateHwidSync() fail with. */
export interface HwidNativeError extends Error {
    code: HwidNativeErrorCode;
    /** The library's reason, where it gave one: the failing step's HRESULT, as an unsigned number. */
    hresult?: number;
    /** The same in hexadecimal, "0x800705B4". */
    hresultHex?: string;
    /** Its name where the library knows it: "E_ACCESSDENIED", "HRESULT_FROM_WIN32(ERROR_TIMEOUT)". */
    codeName?: string;
    /** Whether the failure is for now (another call, a moment later, may succeed) or lasting. */
    transient?: boolean;
}

/**
 * This Windows machine's 128-character hardware identifier, the same as
 * the DLL's GenerateHwid writes, read on a thread of the package's own: the
 * event loop goes on meanwhile. Rejects with a HwidNativeError: code
 * ERR_HWID_UNAVAILABLE when no identifier could be had (with the library's
 * reason where it gave one), ERR_HWID_UNSUPPORTED_PLATFORM on any other
 * platform or where the addon's package is not installed.
 */
export function generateHwid(): Promise<string>;

/** generateHwid(), waited for: blocks this thread for the call. Throws as generateHwid() rejects. */
export function generateHwidSync(): string;
