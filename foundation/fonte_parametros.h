#ifndef KOVRENA_FOUNDATION_FONTE_PARAMETROS_H
#define KOVRENA_FOUNDATION_FONTE_PARAMETROS_H

// What the foundation needs of the configuration store: existence and typed
// reads of one key. The configuration store implements it.
class FonteParametros {
public:
    virtual ~FonteParametros() {}
    virtual bool ParametroExiste(const char* nome) = 0;
    virtual long ParametroValorNum(const char* nome, long padrao) = 0;
    // A new heap copy of the value (caller frees), or NULL when absent.
    virtual char* ParametroValorStr(const char* nome) = 0;
};

#endif
