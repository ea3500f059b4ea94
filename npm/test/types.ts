// Compiled by tsc --noEmit --strict: the declarations describe the objects
// as a TypeScript licence server uses them, and refuse wrong calls.
import { check, compare, explain, generateHwid, generateHwidSync, HwidFormatError, ready } from 'quorvel-hwid';
import type {
    CompareResult, ComponentKey, HwidError, HwidErrorCode, HwidFormatErrorKind, HwidNativeError,
} from 'quorvel-hwid';

const id: string = 'WIN...';
const checked = check(id);
if (!checked.valid) {
    const reason: string = checked.error;
    void reason;
}
const result: CompareResult = compare(id, id, { minMatching: 4, countPlaceholders: false });
const agreed: boolean = result.match && result.matching >= result.required;
const keys: ComponentKey[] = result.components.filter((c) => c.counted && c.same).map((c) => c.key);
const placeholder: string | undefined = explain(id).components[0].placeholder;
try {
    compare(id, id);
} catch (error) {
    if (error instanceof HwidFormatError) {
        const where: 'ID' | 'STORED' | 'REPORTED' = error.argument;
        const offset: number = error.offset + error.byteLength;
        const code: 'ERR_HWID_MALFORMED' = error.code;
        const kind: HwidFormatErrorKind = error.kind;
        const at: string | null = error.character;
        const field: number = error.field;
        // @ts-expect-error: the kinds are the four the rules name
        const other: 'too-long' = error.kind;
        void [kind, at, field, other];
        void where;
        void offset;
        void code;
    } else {
        const code: HwidErrorCode = (error as HwidError).code;
        void code;
    }
}
const loaded: Promise<void> = ready();
void loaded;
void agreed;
void keys;
void placeholder;

// @ts-expect-error: the identifier is a string
check(42);
// @ts-expect-error: minMatching is a number
compare(id, id, { minMatching: '4' });
// @ts-expect-error: no such option
compare(id, id, { minimum: 4 });
// @ts-expect-error: the class is the package's to make
new HwidFormatError('STORED is not a hardware identifier', 'STORED', 0, 0);
// @ts-expect-error: valid is true or false, not a string
const wrong: string = check(id).valid;
void wrong;

// This machine's identifier, and why there is none.
async function identify(): Promise<string | undefined> {
    try {
        const hwid: string = await generateHwid();
        return hwid === generateHwidSync() ? hwid : undefined;
    } catch (error) {
        const failure = error as HwidNativeError;
        if (failure.code === 'ERR_HWID_UNAVAILABLE' && failure.transient) {
            const code: number | undefined = failure.hresult;
            void code;
        }
        return undefined;
    }
}
void identify;
// @ts-expect-error: the identifier is a string
const notANumber: number = generateHwidSync();
void notANumber;
