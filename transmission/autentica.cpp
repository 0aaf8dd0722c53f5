#include "transmission/autentica.h"

#include "foundation/log.h"

bool Autentica::buscaTokenAcesso(int ambiente, const char* numeroCadastro, const char*, const char*, int pais) {
    Logger.loga(Log::APP, Log::ERRO, 2,
                "Autentica::buscaTokenAcesso - operacao indisponivel nesta versao (numeroCadastro=%s ambiente=%d pais=%d)",
                numeroCadastro ? numeroCadastro : "(null)", ambiente, pais);
    return false;
}
