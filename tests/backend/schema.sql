-- The database behind the local test backend: the tables the app reads and writes, the auth
-- tables, and row-level security driven by the claims of the request's JWT, the way the hosted
-- backend runs it. Loaded once into a throwaway cluster by start.sh.

\set ON_ERROR_STOP on
SET client_min_messages = warning;

-- Roles. The HTTP front logs in as "authenticator" and switches, per transaction, to "anon" or
-- "authenticated" (REST), "auth_admin" (the auth endpoints) or "service_role" (the delete-account
-- function and the test controls).
CREATE ROLE anon NOLOGIN;
CREATE ROLE authenticated NOLOGIN;
CREATE ROLE service_role NOLOGIN BYPASSRLS;
CREATE ROLE auth_admin NOLOGIN BYPASSRLS;
CREATE ROLE authenticator LOGIN NOINHERIT;
GRANT anon, authenticated, service_role, auth_admin TO authenticator;

CREATE SCHEMA auth;
GRANT USAGE ON SCHEMA auth TO anon, authenticated, service_role, auth_admin;

-- The claims of the current request, set by the front with set_config(..., true).
CREATE FUNCTION auth.jwt() RETURNS jsonb LANGUAGE sql STABLE AS $$
    SELECT coalesce(nullif(current_setting('request.jwt.claims', true), ''), '{}')::jsonb
$$;

CREATE FUNCTION auth.uid() RETURNS uuid LANGUAGE sql STABLE AS $$
    SELECT nullif(auth.jwt() ->> 'sub', '')::uuid
$$;

CREATE FUNCTION auth.role() RETURNS text LANGUAGE sql STABLE AS $$
    SELECT auth.jwt() ->> 'role'
$$;

CREATE TABLE auth.users (
    id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
    aud text NOT NULL DEFAULT 'authenticated',
    role text NOT NULL DEFAULT 'authenticated',
    email text UNIQUE,
    raw_user_meta_data jsonb NOT NULL DEFAULT '{}'::jsonb,
    raw_app_meta_data jsonb NOT NULL
        DEFAULT '{"provider": "email", "providers": ["email"]}'::jsonb,
    email_confirmed_at timestamptz DEFAULT now(),
    last_sign_in_at timestamptz DEFAULT now(),
    is_anonymous boolean NOT NULL DEFAULT false,
    created_at timestamptz NOT NULL DEFAULT now(),
    updated_at timestamptz NOT NULL DEFAULT now(),
    CHECK (jsonb_typeof(raw_user_meta_data) = 'object')
);

-- One row per signed-in device. Deleting it (sign-out) ends every refresh token of it.
CREATE TABLE auth.sessions (
    id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id uuid NOT NULL REFERENCES auth.users (id) ON DELETE CASCADE,
    -- Lifetime of the access tokens issued by a refresh of this session.
    access_token_ttl interval NOT NULL DEFAULT '1 hour',
    -- How long a just-rotated refresh token may still be presented: a client whose reply was lost
    -- re-sends it and gets the replacement already issued.
    refresh_reuse_interval interval NOT NULL DEFAULT '10 seconds',
    created_at timestamptz NOT NULL DEFAULT now(),
    updated_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX ON auth.sessions (user_id);

-- Refresh tokens rotate: each use revokes the token and issues a child whose parent it is.
CREATE TABLE auth.refresh_tokens (
    id bigserial PRIMARY KEY,
    token text NOT NULL UNIQUE,
    user_id uuid NOT NULL REFERENCES auth.users (id) ON DELETE CASCADE,
    session_id uuid NOT NULL REFERENCES auth.sessions (id) ON DELETE CASCADE,
    parent text,
    revoked boolean NOT NULL DEFAULT false,
    created_at timestamptz NOT NULL DEFAULT now(),
    updated_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX ON auth.refresh_tokens (session_id);
CREATE INDEX ON auth.refresh_tokens (parent);

GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA auth TO auth_admin, service_role;
GRANT USAGE ON ALL SEQUENCES IN SCHEMA auth TO auth_admin, service_role;

-- Workspaces. Every user gets a personal one; organization workspaces have members whose
-- membership can be switched off, which blocks their writes there.
CREATE TABLE public.workspaces (
    id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
    name text NOT NULL,
    -- Plain text on purpose: the app reads unknown types as organization workspaces.
    workspace_type text NOT NULL,
    -- An IANA zone id; null means the app's default zone.
    timezone text DEFAULT 'Europe/Berlin',
    created_at timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE public.workspace_members (
    workspace_id uuid NOT NULL REFERENCES public.workspaces (id) ON DELETE CASCADE,
    user_id uuid NOT NULL REFERENCES auth.users (id) ON DELETE CASCADE,
    role text NOT NULL DEFAULT 'member' CHECK (role IN ('owner', 'admin', 'member')),
    is_active boolean NOT NULL DEFAULT true,
    PRIMARY KEY (workspace_id, user_id)
);
CREATE INDEX ON public.workspace_members (user_id);

-- workspace_id carries no foreign key: the app pushes rows of its built-in all-zero workspace
-- before it has read any workspace.
CREATE TABLE public.projects (
    id uuid PRIMARY KEY,
    user_id uuid NOT NULL DEFAULT auth.uid() REFERENCES auth.users (id) ON DELETE CASCADE,
    name text NOT NULL,
    color_hex text NOT NULL CHECK (color_hex ~ '^[0-9A-Fa-f]{6}$'),
    is_default boolean NOT NULL DEFAULT false,
    is_archived boolean NOT NULL DEFAULT false,
    customer text NOT NULL DEFAULT '',
    notes text NOT NULL DEFAULT '',
    updated_at timestamptz NOT NULL,
    workspace_id uuid NOT NULL
);
CREATE INDEX ON public.projects (user_id);
CREATE INDEX ON public.projects (updated_at, id);

-- project_id carries no foreign key: entries of the app's built-in projects are pushed although
-- those projects never are. Tombstones stay as rows with deleted_at set.
CREATE TABLE public.time_entries (
    id uuid PRIMARY KEY,
    user_id uuid NOT NULL DEFAULT auth.uid() REFERENCES auth.users (id) ON DELETE CASCADE,
    project_id uuid NOT NULL,
    day date NOT NULL,
    start_time timestamptz NOT NULL,
    end_time timestamptz CHECK (end_time IS NULL OR end_time >= start_time),
    source text NOT NULL,
    note text,
    updated_at timestamptz NOT NULL,
    deleted_at timestamptz,
    workspace_id uuid NOT NULL
);
CREATE INDEX ON public.time_entries (user_id, updated_at, id);

-- Helpers for the policies. SECURITY DEFINER so the policies need no grants on the member table
-- and do not recurse through its own policy.
CREATE SCHEMA private;
GRANT USAGE ON SCHEMA private TO anon, authenticated, service_role;

CREATE FUNCTION private.is_member(ws uuid) RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS $$
    SELECT EXISTS (SELECT 1 FROM public.workspace_members m
                   WHERE m.workspace_id = ws AND m.user_id = auth.uid())
$$;

CREATE FUNCTION private.is_active_member(ws uuid) RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS $$
    SELECT EXISTS (SELECT 1 FROM public.workspace_members m
                   WHERE m.workspace_id = ws AND m.user_id = auth.uid() AND m.is_active)
$$;

-- A row may go into a workspace the user belongs to, or into one the backend does not know (the
-- app's built-in workspace); never into someone else's.
CREATE FUNCTION private.can_write_to(ws uuid) RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS $$
    SELECT private.is_member(ws)
        OR NOT EXISTS (SELECT 1 FROM public.workspaces w WHERE w.id = ws)
$$;

-- Writes into a workspace whose membership was switched off fail with a message the app knows.
CREATE FUNCTION private.reject_inactive_membership() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
BEGIN
    IF EXISTS (SELECT 1 FROM public.workspace_members m
               WHERE m.workspace_id = NEW.workspace_id AND m.user_id = NEW.user_id
                 AND NOT m.is_active) THEN
        RAISE EXCEPTION 'membership_inactive' USING ERRCODE = '42501';
    END IF;
    RETURN NEW;
END
$$;

CREATE TRIGGER reject_inactive_membership BEFORE INSERT OR UPDATE ON public.projects
    FOR EACH ROW EXECUTE FUNCTION private.reject_inactive_membership();
CREATE TRIGGER reject_inactive_membership BEFORE INSERT OR UPDATE ON public.time_entries
    FOR EACH ROW EXECUTE FUNCTION private.reject_inactive_membership();

-- A new user gets a personal workspace, as sign-up does on the hosted backend.
CREATE FUNCTION private.create_personal_workspace() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE
    ws uuid;
BEGIN
    INSERT INTO public.workspaces (name, workspace_type) VALUES ('Personal', 'PERSONAL')
        RETURNING id INTO ws;
    INSERT INTO public.workspace_members (workspace_id, user_id, role) VALUES (ws, NEW.id, 'owner');
    RETURN NEW;
END
$$;

CREATE TRIGGER create_personal_workspace AFTER INSERT ON auth.users
    FOR EACH ROW EXECUTE FUNCTION private.create_personal_workspace();

ALTER TABLE public.workspaces ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.workspace_members ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.projects ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.time_entries ENABLE ROW LEVEL SECURITY;

-- In the policies, (SELECT auth.uid()) is worked out once per statement instead of once per row.

-- Members see their workspaces, also after their membership was switched off.
CREATE POLICY workspaces_read ON public.workspaces FOR SELECT TO authenticated
    USING (private.is_member(id));
CREATE POLICY members_read_own ON public.workspace_members FOR SELECT TO authenticated
    USING (user_id = (SELECT auth.uid()));

-- Projects: own rows, plus the projects of colleagues in active shared workspaces (read only).
CREATE POLICY projects_read ON public.projects FOR SELECT TO authenticated
    USING (user_id = (SELECT auth.uid()) OR private.is_active_member(workspace_id));
CREATE POLICY projects_insert ON public.projects FOR INSERT TO authenticated
    WITH CHECK (user_id = (SELECT auth.uid()) AND private.can_write_to(workspace_id));
CREATE POLICY projects_update ON public.projects FOR UPDATE TO authenticated
    USING (user_id = (SELECT auth.uid()))
    WITH CHECK (user_id = (SELECT auth.uid()) AND private.can_write_to(workspace_id));
CREATE POLICY projects_delete ON public.projects FOR DELETE TO authenticated
    USING (user_id = (SELECT auth.uid()));

-- Time entries: own rows, plus colleagues' rows in active shared workspaces (so a reader that
-- forgets its user filter gets more than its own).
CREATE POLICY entries_read ON public.time_entries FOR SELECT TO authenticated
    USING (user_id = (SELECT auth.uid()) OR private.is_active_member(workspace_id));
CREATE POLICY entries_insert ON public.time_entries FOR INSERT TO authenticated
    WITH CHECK (user_id = (SELECT auth.uid()) AND private.can_write_to(workspace_id));
CREATE POLICY entries_update ON public.time_entries FOR UPDATE TO authenticated
    USING (user_id = (SELECT auth.uid()))
    WITH CHECK (user_id = (SELECT auth.uid()) AND private.can_write_to(workspace_id));
CREATE POLICY entries_delete ON public.time_entries FOR DELETE TO authenticated
    USING (user_id = (SELECT auth.uid()));

GRANT USAGE ON SCHEMA public TO anon, authenticated, service_role;
-- The anonymous role may read (and sees nothing); it may not write.
GRANT SELECT ON public.workspaces, public.workspace_members, public.projects, public.time_entries
    TO anon;
GRANT SELECT ON public.workspaces, public.workspace_members TO authenticated;
GRANT SELECT, INSERT, UPDATE, DELETE ON public.projects, public.time_entries TO authenticated;
GRANT ALL ON ALL TABLES IN SCHEMA public TO service_role;
GRANT ALL ON ALL TABLES IN SCHEMA auth TO service_role;
